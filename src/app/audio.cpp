#include "app/audio.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/host.h"
#include "app/log.h"
#include "app/platform.h"
#include "app/runtime.h"

static struct {
    FILE* file;
    uint32_t frames;  // written so far
    bool full;        // the 4 GiB a RIFF size can count is reached
    bool failed;      // a write failed (full disk, lost drive): told once
    char path[1024];
} wav;

void audio_open() {
    SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 2, 44100};
    // Without a sound device the system's sound libraries fill the log with
    // their own complaints; one line below says what the player needs.
    platform_quiet_stderr(true);
    bool ready = SDL_InitSubSystem(SDL_INIT_AUDIO);
    if (ready)
        g_host.audio = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    platform_quiet_stderr(false);
    if (!g_host.audio) {
        log_message(LOG_WARN, "main", "no audio: %s", SDL_GetError());
        return;
    }
    SDL_ResumeAudioStreamDevice(g_host.audio);
}

static void wav_write(const int16_t* frames, uint32_t count) {
    // A RIFF size is 32 bits: past about 6.7 hours the capture stops rather
    // than wrap the sizes in the header.
    if (wav.full || (uint64_t)(wav.frames + (uint64_t)count) * 4 + 36 > UINT32_MAX) {
        if (!wav.full)
            log_message(LOG_WARN, "main", "WAV capture full: no more frames are written");
        wav.full = true;
        return;
    }
    if (wav.failed)
        return;
    if (fwrite(frames, 4, count, wav.file) != count) {
        log_message(LOG_ERROR, "main", "cannot write the WAV capture %s: %s", wav.path, strerror(errno));
        wav.failed = true;
        return;
    }
    wav.frames += count;
}

void audio_submit(const int16_t* frames, uint32_t count) {
    if (wav.file)
        wav_write(frames, count);
    if (!g_host.audio || frame_flags.fast_forward)
        return;
    if (SDL_GetAudioStreamQueued(g_host.audio) <= AUDIO_QUEUE_LIMIT)
        SDL_PutAudioStreamData(g_host.audio, frames, (int)(count * 4));
}

void audio_flush() {
    if (g_host.audio)
        SDL_ClearAudioStream(g_host.audio);
}

float audio_rate_ratio(int queued) {
    float ratio = 1.0f + 0.01f * (float)(queued - AUDIO_QUEUE_TARGET) / (float)AUDIO_QUEUE_TARGET;
    return ratio < 0.98f ? 0.98f : ratio > 1.02f ? 1.02f : ratio;
}

void audio_steer() {
    if (!g_host.audio)
        return;
    int queued = SDL_GetAudioStreamQueued(g_host.audio);
    float ratio = audio_rate_ratio(queued);
    SDL_SetAudioStreamFrequencyRatio(g_host.audio, ratio);
    if (log_verbosity >= LOG_DEBUG && frame_number % 60 == 0)
        log_message(LOG_DEBUG, "audio", "frame %ld: %d bytes queued, rate %.4f", frame_number, queued, (double)ratio);
}

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

static void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void wav_header(uint8_t* h, uint32_t data_size) {
    memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data_size);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 2);
    put32(h + 24, 44100);
    put32(h + 28, 44100 * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data_size);
}

void wav_open(const char* path) {
    atexit(wav_finish);
    log_fatal_hook = wav_finish;
    snprintf(wav.path, sizeof wav.path, "%s", path);
    wav.frames = 0;
    wav.full = wav.failed = false;
    wav.file = fopen(path, "wb");
    if (!wav.file) {
        log_message(LOG_ERROR, "main", "cannot create the WAV capture %s: %s", path, strerror(errno));
        return;
    }
    uint8_t header[44];
    wav_header(header, 0);
    if (fwrite(header, 1, sizeof header, wav.file) != sizeof header) {
        log_message(LOG_ERROR, "main", "cannot write the WAV capture %s: %s", path, strerror(errno));
        wav.failed = true;
    }
}

void wav_finish() {
    if (!wav.file)
        return;
    uint8_t header[44];
    wav_header(header, wav.frames * 4);
    // The sizes go into the header last; a capture whose frames were lost
    // has been reported already.
    bool written = fseek(wav.file, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, wav.file) == sizeof header;
    int error = written ? 0 : errno;
    if (fclose(wav.file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written && !wav.failed)
        log_message(LOG_ERROR, "main", "cannot finish the WAV capture %s: %s", wav.path, strerror(error));
    wav.file = nullptr;
}
