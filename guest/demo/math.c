#include "demo.h"

/* Bhaskara's rational approximation of the sine over half a turn, within
   0.2 % - plenty for a camera and rolling hills. */
int demo_sin(int angle) {
    angle &= 4095;
    int negative = angle >= 2048;
    int a = angle & 2047;
    int p = a * (2048 - a);                    /* up to 2^20 */
    int num = 16 * p;                          /* up to 2^24 */
    int den = (5 * 2048 * 2048 - 4 * p) >> 12; /* 4096 to 5120 */
    int s = num / den;
    return negative ? -s : s;
}

int demo_cos(int angle) {
    return demo_sin(angle + 1024);
}

int demo_sqrt(unsigned int v) {
    unsigned int root = 0, bit = 1u << 30;
    while (bit > v)
        bit >>= 2;
    while (bit) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return (int)root;
}
