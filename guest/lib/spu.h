/* SPU driver for guest programs: the sound processor turned on with the CD
   input mixed in, samples stored in sound RAM through the data port, voices
   keyed on with a pitch and an envelope, and the reverb unit set up. */
#ifndef GUEST_SPU_H
#define GUEST_SPU_H

#define SPU_PITCH_44100 0x1000

/* Turns the SPU on at full main volume with the CD input (XA and CD audio)
   audible, every voice off and the reverb off. */
void spu_init(void);

/* Stores `size` bytes of ADPCM blocks at byte address `to` of sound RAM. */
void spu_upload(unsigned to, const void* data, int size);

/* Starts voice `voice` on the sample at byte address `sample` with a pitch
   (0x1000 = 44100 Hz), a volume (0-0x3FFF) and a pan (-64 left, 0 centre,
   64 right), under a quick attack and a slow decay. */
void spu_key_on(int voice, unsigned sample, int pitch, int volume, int pan);

/* Releases a voice. */
void spu_key_off(int voice);

/* A room: the reverb's work area at the top of sound RAM, its echoes, and
   the reverb fed by the voices in `voices` (bit per voice) at `depth`
   (0-0x7FFF). */
void spu_reverb_room(unsigned voices, int depth);

#endif
