#pragma once
#include <cstdint>

// The sound processor's frames (44100 Hz, interleaved 16-bit stereo) into
// the platform's audio stream and, with --wav, into a WAV file. The stream
// buffers and resamples; this module only limits how much it queues.

constexpr int AUDIO_QUEUE_LIMIT = 26460;   // 150 ms: above it a block is dropped
constexpr int AUDIO_QUEUE_TARGET = 10584;  // 60 ms: what the rate steering aims at

// Start-up: one stream on the default playback device, resumed at once; on
// failure "no audio: %s" and the run goes on silently.
void audio_open();

// The SPU's output: frames into the WAV file, and into the stream unless
// fast forward is on or more than the limit is queued.
void audio_submit(const int16_t* frames, uint32_t count);

// After a state load: nothing queued from before it is played.
void audio_flush();

// The playback-rate ratio for a queue of `queued` bytes: 1 at the target,
// up to 2 % faster above it and slower below.
float audio_rate_ratio(int queued);

// Once per host frame: sets the stream's ratio from its queue.
void audio_steer();

// Opens the WAV capture and writes a header for no data; wav_finish runs
// at exit (and on a fatal error) whether or not the file opened.
void wav_open(const char* path);
// Writes the final sizes into the header and closes the file.
void wav_finish();
