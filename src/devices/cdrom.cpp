/*
 * Emulates the CD-ROM controller in CPU cycles on two scheduler slots. A command runs its handler
 * at once, which changes the shared record `cd` and queues timed interrupts that carry the
 * responses; deliver() shows the guest one at a time, and the next waits for acknowledge(). While
 * the drive reads or plays, sector_handler() fetches a sector per period and turns it into a data
 * interrupt or samples in the audio ring. Sector bytes move from pending to ready to the data
 * buffer, which port reads or DMA drain. cdrom_reset() has to run first because it registers both
 * slot handlers.
 */
#include "devices/cdrom.h"
#include "devices/cdrom_internal.h"

#include <cstring>

#include "app/log.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "core/sched.h"
#include "disc/disc.h"

// Status register (register 0) bits.
constexpr uint8_t STATUS_PARAM_EMPTY = 1u << 3;
constexpr uint8_t STATUS_PARAM_ROOM = 1u << 4;
constexpr uint8_t STATUS_RESPONSE = 1u << 5;
constexpr uint8_t STATUS_DATA = 1u << 6;
constexpr uint8_t STATUS_BUSY = 1u << 7;

// Register 3 writes: the data request (index 0), acknowledge (index 1) and
// audio apply (index 3).
constexpr uint8_t REQUEST_DATA = 1u << 7;
constexpr uint8_t ACK_FLAGS = 0x1F;
constexpr uint8_t ACK_CLEAR_PARAMS = 1u << 6;
constexpr uint8_t APPLY_ADPCM_MUTE = 1u << 0;
constexpr uint8_t APPLY_VOLUMES = 1u << 5;

// Byte offsets in a raw 2352-byte sector.
enum : uint32_t {
    SECTOR_HEADER = 12,   // after the sync bytes: minute, second, sector, mode
    SECTOR_MODE = 15,
    SECTOR_FILE = 16,     // the Mode 2 subheader: file, channel, submode, coding
    SECTOR_CHANNEL = 17,
    SECTOR_SUBMODE = 18,
    SECTOR_CODING = 19,
    SECTOR_DATA = 24,     // Form 1 user data, and the 18 sound groups of an XA sector
    SECTOR_DATA_SIZE = 2048,
    SECTOR_WHOLE_SIZE = 2340,  // everything after the sync bytes
};

// Subheader submode bits of Mode 2 sectors.
constexpr uint8_t SUBMODE_AUDIO = 1u << 2;
constexpr uint8_t SUBMODE_FORM2 = 1u << 5;

// These are numbers, not bit masks, yet they land in the flag register as they are: INT_ACK (3)
// sets bits 0 and 1, so the guest has to acknowledge both before the next interrupt can be
// delivered.
enum CdInt : uint8_t { INT_DATA = 1, INT_COMPLETE = 2, INT_ACK = 3, INT_END = 4, INT_ERROR = 5 };

enum CdCommand : uint8_t {
    CMD_GETSTAT = 0x01, CMD_SETLOC = 0x02, CMD_PLAY = 0x03, CMD_FORWARD = 0x04, CMD_BACKWARD = 0x05,
    CMD_READN = 0x06, CMD_MOTOR_ON = 0x07, CMD_STOP = 0x08, CMD_PAUSE = 0x09, CMD_INIT = 0x0A, CMD_MUTE = 0x0B,
    CMD_DEMUTE = 0x0C, CMD_SETFILTER = 0x0D, CMD_SETMODE = 0x0E, CMD_GETPARAM = 0x0F, CMD_GETLOCL = 0x10,
    CMD_GETLOCP = 0x11, CMD_SETSESSION = 0x12, CMD_GETTN = 0x13, CMD_GETTD = 0x14, CMD_SEEKL = 0x15,
    CMD_SEEKP = 0x16, CMD_TEST = 0x19, CMD_GETID = 0x1A, CMD_READS = 0x1B, CMD_RESET = 0x1C, CMD_READTOC = 0x1E,
};

// Times in CPU cycles.
constexpr int64_t ACK_DELAY = 25000;            // the first response of a command
constexpr int64_t COMPLETE_DELAY = 120000;      // the second response of the slow commands
constexpr int64_t PAUSE_DELAY = 140000;         // halved at double speed
constexpr int64_t GETID_DELAY = 40000;
// At 33868800 cycles a second, 33868800 / 75 = 451584; double speed gives 225792.
constexpr int64_t SECTOR_PERIOD = 451584;       // 75 sectors a second; halved at double speed
constexpr int64_t SEEK_TIME = 30000;            // before the first sector of a read or play
constexpr int64_t NOTIFY_DELAY = 100;           // play reports and the auto-pause end
constexpr int64_t DELIVERY_GAP = 50;            // least time between queueing or acknowledging and delivery
constexpr uint32_t LEAD_IN = 150;               // sectors before absolute sector 0

// The audio ring and the XA decoder's memory, saved after the record.
struct CdromAudio {
    int16_t ring[CD_AUDIO_RING][2];
    // Both are indexes below CD_AUDIO_RING. Equal indexes mean an empty ring, so one slot stays
    // unused and at most 32767 frames wait.
    uint32_t read, write;
    int32_t xa_history[2][2];  // per channel: newest, then older output sample
    // Where the next output frame falls between the previous input frame (0) and the coming one
    // (1). It stays in [0, 1) between calls.
    double phase;
    int16_t last_frames[2][2];  // the resampler's last two input frames, older first
};

// Saved byte for byte, so whatever is stored here ends up in saved states.
static CdromState cd;
static CdromAudio audio;
static bool read_failure_told;  // once a run: a damaged image would flood the log

const CdromState& cdrom_state() {
    return cd;
}

// Without a current CPU the time is 0, so commands and acknowledges can still be timed.
static int64_t now() {
    return cpu_current ? cpu_current->cycles : 0;
}

static bool double_speed() {
    return cd.mode & MODE_DOUBLE_SPEED;
}

// Read from the mode at each call, so a Setmode during a read changes the spacing from the next
// sector that gets scheduled.
static int64_t sector_period() {
    return double_speed() ? SECTOR_PERIOD / 2 : SECTOR_PERIOD;
}

// Two decimal digits, one per nibble: 37 becomes 0x37. The hundreds are dropped, so 100 becomes
// 0x00.
static uint8_t to_bcd(uint32_t v) {
    return (uint8_t)((v / 10 % 10) << 4 | (v % 10));
}

static uint32_t from_bcd(uint8_t v) {
    return (v >> 4) * 10u + (v & 15u);
}

// Minutes, seconds and frames (BCD) of a count of sectors.
static void to_msf(uint32_t sectors, uint8_t* out) {
    // 4500 is 60 * 75. For example 10000 sectors give 2 minutes, 10000 / 75 % 60 = 13 seconds and
    // 25 frames: 02 13 25.
    out[0] = to_bcd(sectors / 4500);
    out[1] = to_bcd(sectors / 75 % 60);
    out[2] = to_bcd(sectors % 75);
}

// The highest track whose start is at or before the sector (1 when none is).
static uint32_t track_of(uint32_t sector) {
    uint32_t track = 1;
    int count = disc_track_count();
    for (int t = 1; t <= count; t++)
        if (disc_track_start(t) <= sector)
            track = (uint32_t)t;
    return track;
}

// Where a sector lies: track (BCD), index 1, the time within the track and
// the absolute time, as GetlocP answers and the play report tells.
static void locate(uint32_t sector, uint8_t* out) {
    // Fills eight bytes: track, index, three of track time, three of absolute time. The absolute
    // time includes the lead-in, so sector 0 reads 00:02:00. A sector before the start of track 1
    // gets track time zero instead of an unsigned wrap.
    uint32_t t = track_of(sector);
    uint32_t start = disc_track_start((int)t);
    out[0] = to_bcd(t);
    out[1] = 1;
    to_msf(sector >= start ? sector - start : 0, out + 2);
    to_msf(sector + LEAD_IN, out + 5);
}

// The end is exclusive: the first sector of the next track, or the size of the disc for the last
// track.
static uint32_t track_end(uint32_t track) {
    return (int)track < disc_track_count() ? disc_track_start((int)track + 1) : disc_sector_count();
}

// Only the head of the queue is timed. Responses leave in the order they were queued, so an entry
// with an earlier due time still waits behind a later one. A head already overdue goes out
// DELIVERY_GAP after `at`, never at once.
static void arm_delivery(int64_t at) {
    if (!cd.queue_count) {
        sched_cancel(SLOT_CD_IRQ);
        return;
    }
    int64_t earliest = at + DELIVERY_GAP;
    sched_at(SLOT_CD_IRQ, cd.queue[0].due > earliest ? cd.queue[0].due : earliest);
}

// After the queue changed: deliver in time unless an interrupt is being
// serviced, whose acknowledge re-arms delivery.
static void queue_changed(int64_t at) {
    if (cd.irq_flags)
        sched_cancel(SLOT_CD_IRQ);
    else
        arm_delivery(at);
}

// The bytes are copied here, so a response shows the drive as it was when queued, not when
// delivered. When eight entries wait, the new one is dropped with a warning and the older ones are
// kept.
static void queue_irq(uint8_t number, const uint8_t* bytes, int length, int64_t delay, bool is_data, int64_t at) {
    if (cd.queue_count == 8) {
        log_message(LOG_WARN, "cd", "interrupt queue overflow");
        return;
    }
    CdIrq& q = cd.queue[cd.queue_count++];
    q = {};
    q.number = number;
    q.length = (uint8_t)length;
    memcpy(q.bytes, bytes, (size_t)length);
    q.due = at + delay;
    q.is_data = is_data;
    queue_changed(at);
}

// Takes the stat byte as it is at this moment. Handlers that change cd.stat before or after this
// call do so to choose what the guest sees.
static void queue_stat(uint8_t number, int64_t delay, int64_t at) {
    queue_irq(number, &cd.stat, 1, delay, false, at);
}

// Closes the gap and keeps the order. The freed last slot is zeroed, so no stale entry reaches a
// saved state. Callers re-arm delivery themselves, since the head may have changed.
static void remove_queued(uint32_t i) {
    memmove(&cd.queue[i], &cd.queue[i + 1], (cd.queue_count - i - 1) * sizeof(CdIrq));
    cd.queue_count--;
    cd.queue[cd.queue_count] = {};
}

static void drop_data_irqs(int64_t at) {
    bool dropped = false;
    for (uint32_t i = 0; i < cd.queue_count;)
        if (cd.queue[i].is_data) {
            // The following entry has moved into slot i, so i must not advance here.
            remove_queued(i);
            dropped = true;
        } else {
            i++;
        }
    if (dropped)
        queue_changed(at);
}

// Makes the head of the queue visible to the guest. Nothing happens while an earlier interrupt is
// unacknowledged; acknowledge() arms the slot again.
static void deliver(int64_t, int64_t) {
    if (cd.irq_flags || !cd.queue_count)
        return;
    // Copied before the removal, which moves the next entry into slot 0.
    CdIrq head = cd.queue[0];
    remove_queued(0);
    cd.irq_flags = head.number;
    cd.response_size = head.length < sizeof cd.response ? head.length : sizeof cd.response;
    memcpy(cd.response, head.bytes, cd.response_size);
    cd.response_pos = 0;
    if (head.is_data) {
        // The guest gets its own copy, because read_sector() may overwrite pending_sector with the
        // next sector before this one has been requested.
        memcpy(cd.ready_sector, cd.pending_sector, sizeof cd.ready_sector);
        cd.sector_ready = 1;
    }
    // The flags and the response are set even when the interrupt is disabled, so a guest can poll
    // for them. Enabling it later raises it from cdrom_write().
    cd.busy = 0;
    log_message(LOG_DEBUG, "cd", "deliver INT%d (%d bytes) enable=%02X", head.number, head.length, cd.irq_enable);
    if (cd.irq_flags & cd.irq_enable & 0x1F)
        irq_raise(IRQ_CDROM);
}

// Ones clear flags. With INT3 (binary 011) pending, writing 0x01 leaves bit 1 set, and the
// interrupt still counts as being serviced. Once all flags are clear the response is discarded,
// read or not, and the next queued interrupt is armed.
static void acknowledge(uint8_t value) {
    cd.irq_flags &= (uint8_t)~(value & ACK_FLAGS);
    if (value & ACK_CLEAR_PARAMS)
        cd.param_count = 0;
    if (cd.irq_flags)
        return;
    cd.response_size = cd.response_pos = 0;
    arm_delivery(now());
}

static uint32_t ring_fill() {
    // The unsigned difference wraps correctly because the ring size is a power of two: read 32760
    // and write 5 give 13.
    return (audio.write - audio.read) % CD_AUDIO_RING;
}

// When the ring is full the oldest frame is dropped, so a consumer that falls behind loses old
// sound and the producer never blocks.
static void ring_push(int16_t left, int16_t right) {
    if (ring_fill() == CD_AUDIO_RING - 1)
        audio.read = (audio.read + 1) % CD_AUDIO_RING;
    audio.ring[audio.write][0] = left;
    audio.ring[audio.write][1] = right;
    audio.write = (audio.write + 1) % CD_AUDIO_RING;
}

// One input frame at `rate` into the 44100 Hz ring, linearly interpolated
// from the previous input frame.
static void resample(int16_t left, int16_t right, double rate) {
    // The step is the input distance per output frame. At 37800 Hz it is about 0.857: from phase 0
    // the first input yields frames at 0 and 0.857, then 1.714 - 1 = 0.714 carries over. Over time
    // 6 inputs give 7 outputs.
    double step = rate / 44100.0;
    const int16_t* prev = audio.last_frames[1];
    double x = audio.phase;
    for (; x < 1.0; x += step)
        ring_push((int16_t)(prev[0] + x * (left - prev[0])), (int16_t)(prev[1] + x * (right - prev[1])));
    audio.phase = x - 1.0;
    memcpy(audio.last_frames[0], audio.last_frames[1], sizeof audio.last_frames[0]);
    audio.last_frames[1][0] = left;
    audio.last_frames[1][1] = right;
}

static const int XA_K0[4] = {0, 60, 115, 98};
static const int XA_K1[4] = {0, 0, -52, -55};

// Decodes the 28 samples of one of the eight interleaved units in a 128-byte group. `history`
// holds the last two outputs and is updated in place, so the units of a channel have to be decoded
// in order.
static void decode_unit(const uint8_t* group, int unit, int32_t* history, int16_t* out) {
    uint8_t header = group[4 + unit];
    // Shifts of 13 to 15 are treated as 9.
    int shift = header & 15;
    if (shift > 12)
        shift = 9;
    int filter = (header >> 4) & 3;
    for (int n = 0; n < 28; n++) {
        // Each 4-byte row holds one nibble for each of the eight units. Unit 5 takes byte 2 of the
        // row (5 >> 1), and being odd, the high nibble.
        uint8_t b = group[16 + (unit >> 1) + 4 * n];
        int nibble = unit & 1 ? b >> 4 : b & 15;
        // The nibble goes to the top of a 16-bit value so that its sign carries through the shift:
        // 15 with shift 0 gives -4096, 7 with shift 12 gives 7.
        int s = (int16_t)(nibble << 12) >> shift;
        // The prediction has 6 fraction bits and 32 rounds it. With filter 1 and a newest sample
        // of 64 it adds (60 * 64 + 32) >> 6 = 60.
        s += (XA_K0[filter] * history[0] + XA_K1[filter] * history[1] + 32) >> 6;
        s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
        history[1] = history[0];
        history[0] = s;
        out[n] = (int16_t)s;
    }
}

// Decodes the 18 sound groups of a sector into the ring. In stereo, even units are left and odd
// units right, each with its own history; mono uses history 0 and sends each sample to both sides.
static void decode_xa(const uint8_t* sector) {
    uint8_t coding = sector[SECTOR_CODING];
    if (((coding >> 4) & 3) == 1) {
        log_message(LOG_WARN, "cd", "8-bit XA audio not supported");
        return;
    }
    bool stereo = (coding & 3) == 1;
    double rate = coding & 0x0C ? 18900.0 : 37800.0;
    // A muted sector is still decoded, only not pushed. Each sample is predicted from the two
    // before it, so skipping the decoding would leave the wrong history for the moment sound
    // returns.
    bool audible = !cd.muted && !cd.adpcm_muted;
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = sector + SECTOR_DATA + 128 * g;
        int16_t samples[8][28];
        for (int unit = 0; unit < 8; unit++)
            decode_unit(group, unit, audio.xa_history[stereo ? unit & 1 : 0], samples[unit]);
        if (!audible)
            continue;
        if (stereo) {
            for (int pair = 0; pair < 4; pair++)
                for (int n = 0; n < 28; n++)
                    resample(samples[2 * pair][n], samples[2 * pair + 1][n], rate);
        } else {
            for (int unit = 0; unit < 8; unit++)
                for (int n = 0; n < 28; n++)
                    resample(samples[unit][n], samples[unit][n], rate);
        }
    }
}

uint32_t cdrom_audio_available() {
    return ring_fill();
}

static int16_t clamp16(int32_t v) {
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

uint32_t cdrom_audio_mix(int16_t* out, uint32_t frames) {
    // A volume of 0x80 is unity, because the products are shifted right by 7. The order is
    // left-to-left, left-to-right, right-to-left, right-to-right. Both inputs at 20000 with all
    // four volumes at 0x80 sum to 40000, which is clamped to 32767.
    const uint8_t* v = cd.vol_active;
    uint32_t taken = 0;
    for (; taken < frames && audio.read != audio.write; taken++) {
        int32_t l = audio.ring[audio.read][0], r = audio.ring[audio.read][1];
        out[2 * taken] = clamp16((l * v[0] + r * v[2]) >> 7);
        out[2 * taken + 1] = clamp16((l * v[1] + r * v[3]) >> 7);
        audio.read = (audio.read + 1) % CD_AUDIO_RING;
    }
    memset(out + 2 * taken, 0, (size_t)(frames - taken) * 2 * sizeof *out);
    return taken;
}

// Ends reading and playing, and withdraws data interrupts the guest has not seen yet. Command
// responses stay queued, the position is kept, and audio already in the ring plays out.
static void stop(int64_t at) {
    cd.stat &= (uint8_t)~(STAT_READING | STAT_SEEKING | STAT_PLAYING);
    cd.reading = cd.playing = 0;
    sched_cancel(SLOT_CD_SECTOR);
    drop_data_irqs(at);
}

// Setloc only records a target; the position moves here, when a read, play or seek begins. With no
// target pending the drive goes on from where it stands.
static void apply_seek() {
    if (cd.seek_pending) {
        cd.lba = cd.seek_target;
        cd.seek_pending = 0;
    }
}

// The start of reading or playing: the first sector comes after a seek.
static void start_activity(int64_t at) {
    // The decoder's history belongs to the previous stream and would distort the first samples of
    // the new one.
    memset(audio.xa_history, 0, sizeof audio.xa_history);
    cd.report_count = 0;
    // At single speed the first sector comes 30000 + 451584 = 481584 cycles after the command.
    sched_at(SLOT_CD_SECTOR, at + SEEK_TIME + sector_period());
}

// Pushes one audio sector: 588 frames of 4 bytes are the whole 2352 bytes, and 588 * 75 = 44100,
// so no resampling is needed. Then it moves on and handles the end of the track and the reports.
static void play_sector(const uint8_t* sector, int64_t due) {
    cd.stat |= STAT_PLAYING;
    if (cd.lba % 75 == 0)
        log_message(LOG_DEBUG, "cd", "playing lba %u muted=%d vol=%02X/%02X/%02X/%02X ring=%d", cd.lba, cd.muted,
                    cd.vol_active[0], cd.vol_active[1], cd.vol_active[2], cd.vol_active[3], (int)ring_fill());
    if (!cd.muted)
        for (int i = 0; i < 588; i++)
            ring_push((int16_t)(sector[4 * i] | sector[4 * i + 1] << 8),
                      (int16_t)(sector[4 * i + 2] | sector[4 * i + 3] << 8));
    cd.lba++;
    uint32_t end = track_end(cd.track);
    // The position is already one past the sector just played, so reaching the exclusive end means
    // the track's last sector was heard.
    if (cd.lba >= end) {
        if (cd.mode & MODE_AUTO_PAUSE) {
            // Stopping first clears the playing bit, so the stat byte in INT_END shows the drive
            // at rest. The return keeps another sector from being scheduled.
            stop(due);
            queue_stat(INT_END, NOTIFY_DELAY, due);
            return;
        }
        // Playing on into the next track: reports count from its start.
        if ((int)cd.track < disc_track_count())
            cd.track++;
    }
    if ((cd.mode & MODE_REPORT) && ++cd.report_count == 10) {
        cd.report_count = 0;
        // The sector just played, told as GetlocP tells it.
        uint8_t report[8] = {cd.stat, 0, 0, 0, 0, 0, 0, 0};
        // The first five bytes are used: track, index and the time within the track. The last two
        // bytes of the report stay zero.
        uint8_t where[8];
        locate(cd.lba - 1, where);
        memcpy(report + 1, where, 5);
        queue_irq(INT_DATA, report, 8, NOTIFY_DELAY, false, due);
    }
    // CD audio always plays at single speed.
    sched_at(SLOT_CD_SECTOR, due + SECTOR_PERIOD);
}

static void read_sector(const uint8_t* sector, int64_t due) {
    cd.stat |= STAT_READING;
    // Kept for GetlocL before any filtering, so it also covers sectors that are never announced to
    // the guest.
    memcpy(cd.last_sector, sector, sizeof cd.last_sector);
    uint32_t number = cd.lba++;
    uint8_t submode = sector[SECTOR_SUBMODE];
    log_message(LOG_DEBUG, "cd", "read lba %u sub=%02X mode=%02X str sec %u/%u frame %u", number, submode, cd.mode,
                (unsigned)(sector[28] | sector[29] << 8), (unsigned)(sector[30] | sector[31] << 8),
                (unsigned)(sector[32] | sector[33] << 8 | sector[34] << 16));
    // Scheduled before the returns below, so audio sectors that are decoded or skipped keep the
    // read going. Counting from `due` instead of the current time keeps late handling from adding
    // up.
    sched_at(SLOT_CD_SECTOR, due + sector_period());
    bool mode2 = sector[SECTOR_MODE] == 2;
    bool audio_sector = mode2 && (submode & SUBMODE_AUDIO);
    if (audio_sector && (submode & SUBMODE_FORM2) && (cd.mode & MODE_XA_ADPCM)) {
        // With the filter on, only sectors of the chosen file and channel are decoded. The others
        // are dropped silently: neither kind raises a data interrupt.
        bool filtered = (cd.mode & MODE_XA_FILTER) &&
                        (sector[SECTOR_FILE] != cd.filter_file || sector[SECTOR_CHANNEL] != cd.filter_channel);
        if (!filtered)
            decode_xa(sector);
        return;
    }
    if (audio_sector && (cd.mode & MODE_XA_FILTER))
        return;
    // Only the newest sector waits to be announced.
    for (uint32_t i = 0; i < cd.queue_count; i++)
        if (cd.queue[i].is_data) {
            // At most one data interrupt is ever queued, since this runs before each new one is
            // added. The new one goes to the back, behind any waiting command responses.
            remove_queued(i);
            break;
        }
    memcpy(cd.pending_sector, sector, sizeof cd.pending_sector);
    queue_irq(INT_DATA, &cd.stat, 1, 0, true, due);
}

static void sector_handler(int64_t due, int64_t) {
    if (!cd.reading && !cd.playing)
        return;
    uint8_t sector[2352];
    // The drive has nothing better than zeros to give; the guest carries on.
    if (!disc_read_sector(cd.lba, sector) && !read_failure_told) {
        read_failure_told = true;
        log_message(LOG_WARN, "cd", "cannot read sector %u of the disc image: zeros delivered", cd.lba);
    }
    // The first sector to arrive ends the seek phase that Play or Read announced.
    cd.stat &= (uint8_t)~STAT_SEEKING;
    if (cd.playing)
        play_sector(sector, due);
    else
        read_sector(sector, due);
}

// One command as the drive received it: its parameters and when it came.
struct CdCall {
    uint8_t code;
    uint32_t count;  // parameters given
    uint8_t p[16];   // zeros past count
    // Both responses of a command are timed from here, not from each other.
    int64_t at;
};

static void respond(const CdCall& c, const uint8_t* bytes, int length) {
    queue_irq(INT_ACK, bytes, length, ACK_DELAY, false, c.at);
}

static void respond_stat(const CdCall& c) {
    respond(c, &cd.stat, 1);
}

static void cmd_getstat(const CdCall& c) {
    respond_stat(c);
    // An open shell is reported once: the response above already holds the bit when it is cleared.
    cd.stat &= (uint8_t)~STAT_SHELL_OPEN;
}

static void cmd_setloc(const CdCall& c) {
    // The time is absolute, so the lead-in comes off: 00:02:16 gives (0 * 60 + 2) * 75 + 16 - 150
    // = sector 16.
    cd.seek_target = (from_bcd(c.p[0]) * 60 + from_bcd(c.p[1])) * 75 + from_bcd(c.p[2]) - LEAD_IN;
    cd.seek_pending = 1;
    respond_stat(c);
}

static void cmd_play(const CdCall& c) {
    // A track number replaces a target left by Setloc. Without one, or with 0, play starts at the
    // pending target or the current position.
    if (c.count >= 1 && c.p[0]) {
        cd.seek_target = disc_track_start((int)from_bcd(c.p[0]));
        cd.seek_pending = 1;
    }
    stop(c.at);
    apply_seek();
    cd.playing = 1;
    start_activity(c.at);
    // Has to follow apply_seek(), as the track is looked up from the new position. play_sector()
    // compares against its end.
    cd.track = track_of(cd.lba);
    cd.stat |= STAT_MOTOR_ON | STAT_SEEKING | STAT_PLAYING;
    respond_stat(c);
}

// Forward and backward (no audio scanning here): answered, nothing else.
static void cmd_stat_only(const CdCall& c) {
    respond_stat(c);
}

// The order sets what the guest sees: the first response is taken after the old activity is
// stopped and before the seek bit is set, so it shows just the motor running. The reading bit
// appears with the first sector.
static void cmd_read(const CdCall& c) {
    stop(c.at);
    cd.stat |= STAT_MOTOR_ON;
    respond_stat(c);
    apply_seek();
    cd.stat |= STAT_SEEKING;
    cd.reading = 1;
    start_activity(c.at);
}

static void cmd_motor_on(const CdCall& c) {
    cd.stat |= STAT_MOTOR_ON;
    respond_stat(c);
    queue_stat(INT_COMPLETE, COMPLETE_DELAY, c.at);
}

static void cmd_stop(const CdCall& c) {
    // The first response still shows the activity being stopped; the second, queued after the
    // motor bit is cleared, shows the drive standing still.
    uint8_t before = cd.stat;
    stop(c.at);
    respond(c, &before, 1);
    cd.stat &= (uint8_t)~STAT_MOTOR_ON;
    queue_stat(INT_COMPLETE, COMPLETE_DELAY, c.at);
}

static void cmd_pause(const CdCall& c) {
    // Queued before stop(), so the first response still carries the reading or playing bit and the
    // second does not. stop() withdraws data interrupts only, so this one survives it.
    respond_stat(c);
    stop(c.at);
    queue_stat(INT_COMPLETE, double_speed() ? PAUSE_DELAY / 2 : PAUSE_DELAY, c.at);
}

static void cmd_init(const CdCall& c) {
    stop(c.at);
    // Replaces the whole stat byte before both responses are queued, so they show the motor bit
    // alone. Mode 0 also returns the drive to single speed.
    cd.stat = STAT_MOTOR_ON;
    cd.mode = 0;
    respond_stat(c);
    queue_stat(INT_COMPLETE, COMPLETE_DELAY, c.at);
}

// Serves both Mute and Demute, told apart by the command code. Muting stops new samples from
// entering the ring; frames already there are still mixed.
static void cmd_mute(const CdCall& c) {
    cd.muted = c.code == CMD_MUTE;
    log_message(LOG_DEBUG, "cd", cd.muted ? "mute" : "demute");
    respond_stat(c);
}

static void cmd_setfilter(const CdCall& c) {
    cd.filter_file = c.p[0];
    cd.filter_channel = c.p[1];
    respond_stat(c);
}

static void cmd_setmode(const CdCall& c) {
    cd.mode = c.p[0];
    respond_stat(c);
}

static void cmd_getparam(const CdCall& c) {
    uint8_t r[5] = {cd.stat, cd.mode, 0, cd.filter_file, cd.filter_channel};
    respond(c, r, 5);
}

static void cmd_getlocl(const CdCall& c) {
    // The header and the subheader of the last sector read.
    respond(c, cd.last_sector + SECTOR_HEADER, 8);
}

static void cmd_getlocp(const CdCall& c) {
    uint8_t r[8];
    // The position points at the next sector, so the one before it is reported, except at 0 where
    // there is none.
    locate(cd.lba ? cd.lba - 1 : 0, r);
    respond(c, r, 8);
}

// Set session and read TOC: the one session is always there.
static void cmd_stat_then_complete(const CdCall& c) {
    respond_stat(c);
    queue_stat(INT_COMPLETE, COMPLETE_DELAY, c.at);
}

static void cmd_gettn(const CdCall& c) {
    uint8_t r[3] = {cd.stat, 1, to_bcd((uint32_t)disc_track_count())};
    respond(c, r, 3);
}

// Track 0 asks for the end of the disc. Only minutes and seconds are returned: a track starting at
// sector 16500 gives 16650 with the lead-in, which is 03:42.
static void cmd_gettd(const CdCall& c) {
    uint32_t t = from_bcd(c.p[0]);
    uint32_t sector = (t == 0 ? disc_sector_count() : disc_track_start((int)t)) + LEAD_IN;
    uint8_t r[3] = {cd.stat, to_bcd(sector / 4500), to_bcd(sector / 75 % 60)};
    respond(c, r, 3);
}

static void cmd_seek(const CdCall& c) {
    stop(c.at);
    apply_seek();
    // The seek bit goes into this response only. The position has already moved, so cd.stat never
    // shows a seek and the second response reports it finished.
    uint8_t r = cd.stat | STAT_SEEKING | STAT_MOTOR_ON;
    respond(c, &r, 1);
    cd.stat |= STAT_MOTOR_ON;
    queue_stat(INT_COMPLETE, COMPLETE_DELAY, c.at);
}

static void cmd_test(const CdCall& c) {
    if (c.p[0] == 0x20) {
        static const uint8_t version[4] = {0x94, 0x09, 0x19, 0xC0};
        respond(c, version, 4);
    } else {
        respond_stat(c);
    }
}

static void cmd_getid(const CdCall& c) {
    respond_stat(c);
    static const uint8_t id[8] = {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
    // The second response carries these eight bytes in place of the stat byte and comes 40000
    // cycles after the command, sooner than COMPLETE_DELAY.
    queue_irq(INT_COMPLETE, id, 8, GETID_DELAY, false, c.at);
}

// Resets the same fields as Init but answers once, with no second response.
static void cmd_reset(const CdCall& c) {
    stop(c.at);
    cd.stat = STAT_MOTOR_ON;
    cd.mode = 0;
    respond_stat(c);
}

// Searched in order by command code. Codes that share a handler have their own rows, so the log
// can name them.
static const struct {
    uint8_t code;
    const char* name;
    void (*handler)(const CdCall& c);
} commands[] = {
    {CMD_GETSTAT, "Getstat", cmd_getstat},       {CMD_SETLOC, "Setloc", cmd_setloc},
    {CMD_PLAY, "Play", cmd_play},                {CMD_FORWARD, "Forward", cmd_stat_only},
    {CMD_BACKWARD, "Backward", cmd_stat_only},   {CMD_READN, "ReadN", cmd_read},
    {CMD_MOTOR_ON, "MotorOn", cmd_motor_on},     {CMD_STOP, "Stop", cmd_stop},
    {CMD_PAUSE, "Pause", cmd_pause},             {CMD_INIT, "Init", cmd_init},
    {CMD_MUTE, "Mute", cmd_mute},                {CMD_DEMUTE, "Demute", cmd_mute},
    {CMD_SETFILTER, "Setfilter", cmd_setfilter}, {CMD_SETMODE, "Setmode", cmd_setmode},
    {CMD_GETPARAM, "Getparam", cmd_getparam},    {CMD_GETLOCL, "GetlocL", cmd_getlocl},
    {CMD_GETLOCP, "GetlocP", cmd_getlocp},       {CMD_SETSESSION, "SetSession", cmd_stat_then_complete},
    {CMD_GETTN, "GetTN", cmd_gettn},             {CMD_GETTD, "GetTD", cmd_gettd},
    {CMD_SEEKL, "SeekL", cmd_seek},              {CMD_SEEKP, "SeekP", cmd_seek},
    {CMD_TEST, "Test", cmd_test},                {CMD_GETID, "GetID", cmd_getid},
    {CMD_READS, "ReadS", cmd_read},              {CMD_RESET, "Reset", cmd_reset},
    {CMD_READTOC, "ReadTOC", cmd_stat_then_complete},
};

static void command(uint8_t code) {
    // Zeroed first, so handlers may read parameters the guest did not send and get 0.
    CdCall c = {};
    c.code = code;
    c.at = now();
    // Cleared by the next delivery, whichever interrupt that is.
    cd.busy = 1;
    c.count = cd.param_count;
    memcpy(c.p, cd.params, c.count);
    // Emptied before the lookup, so parameters of an unknown command do not leak into the next
    // one.
    cd.param_count = 0;
    for (const auto& entry : commands)
        if (entry.code == code) {
            log_message(LOG_DEBUG, "cd", "cmd %02X %s params %d (%02X %02X %02X)", code, entry.name, (int)c.count,
                        c.p[0], c.p[1], c.p[2]);
            entry.handler(c);
            return;
        }
    log_message(LOG_DEBUG, "cd", "cmd %02X params %d (%02X %02X %02X)", code, (int)c.count, c.p[0], c.p[1], c.p[2]);
    log_message(LOG_WARN, "cd", "unknown command %02X", code);
    // The error bit is put into this response only; cd.stat keeps its value.
    uint8_t r[2] = {(uint8_t)(cd.stat | STAT_ERROR), 0x40};
    queue_irq(INT_ERROR, r, 2, ACK_DELAY, false, c.at);
}

// Loads the data buffer from the last announced sector. A request while bytes remain is ignored,
// so repeating it does not rewind. sector_ready stays set, so a request after the buffer is
// drained loads the same sector again. A write without the request bit empties the buffer.
static void data_request(uint8_t value) {
    if (value & REQUEST_DATA) {
        if (cd.data_pos < cd.data_size)
            return;
        if (cd.sector_ready) {
            bool whole = cd.mode & MODE_WHOLE_SECTOR;
            // The whole form starts at offset 12 and takes 2340 bytes, ending exactly at the
            // sector's 2352.
            cd.data_size = whole ? SECTOR_WHOLE_SIZE : SECTOR_DATA_SIZE;
            memcpy(cd.data, cd.ready_sector + (whole ? SECTOR_HEADER : SECTOR_DATA), cd.data_size);
            cd.data_pos = 0;
            return;
        }
    }
    cd.data_size = cd.data_pos = 0;
}

// The low two bits return the index. An idle drive with index 0 and no parameters reads 0x18:
// parameters empty, and room for more.
static uint8_t status() {
    uint8_t s = cd.index;
    if (cd.param_count == 0)
        s |= STATUS_PARAM_EMPTY;
    if (cd.param_count < 16)
        s |= STATUS_PARAM_ROOM;
    if (cd.response_pos < cd.response_size)
        s |= STATUS_RESPONSE;
    if (cd.data_pos < cd.data_size)
        s |= STATUS_DATA;
    if (cd.busy)
        s |= STATUS_BUSY;
    return s;
}

// The four ports; what a write reaches also depends on the index register
// (bank 0 to 3), so writes decode port << 2 | bank.
enum : uint32_t { PORT_STATUS = 0, PORT_RESPONSE = 1, PORT_DATA = 2, PORT_IRQ = 3 };
enum : uint32_t {
    // Port 1 with bank 0 is 1 << 2 | 0 = 4.
    W_COMMAND = 1 << 2 | 0,
    W_VOL_RR = 1 << 2 | 3,  // right CD output to the right SPU input
    W_PARAMETER = 2 << 2 | 0,
    W_IRQ_ENABLE = 2 << 2 | 1,
    W_VOL_LL = 2 << 2 | 2,
    W_VOL_RL = 2 << 2 | 3,
    W_REQUEST = 3 << 2 | 0,
    W_IRQ_FLAGS = 3 << 2 | 1,  // ones acknowledge
    W_VOL_LR = 3 << 2 | 2,
    W_VOL_APPLY = 3 << 2 | 3,
};

// Reading the response or data port consumes a byte, so reads here have side effects; an exhausted
// buffer gives 0.
uint32_t cdrom_read(uint32_t address, int) {
    uint32_t port = address & 3;
    if (port == PORT_STATUS)
        return status();
    log_message(LOG_DEBUG, "cd", "read %08X idx%d", address, cd.index);
    switch (port) {
    case PORT_RESPONSE:
        return cd.response_pos < cd.response_size ? cd.response[cd.response_pos++] : 0;
    case PORT_DATA:
        return cd.data_pos < cd.data_size ? cd.data[cd.data_pos++] : 0;
    default:
        // An odd index shows the flags, an even one the enable mask. The top three bits read as
        // ones, so a pending INT3 reads 0xE3.
        return (cd.index & 1 ? cd.irq_flags : cd.irq_enable) | 0xE0u;
    }
}

void cdrom_write(uint32_t address, uint32_t value, int) {
    uint8_t v = (uint8_t)value;
    log_message(LOG_DEBUG, "cd", "write %08X idx%d = %02X", address, cd.index, v);
    if ((address & 3) == PORT_STATUS) {
        cd.index = v & 3;
        return;
    }
    switch ((address & 3) << 2 | cd.index) {
    case W_COMMAND:
        command(v);
        break;
    case W_VOL_RR:
        // Volumes collect in vol_pending and take effect together when W_VOL_APPLY copies all
        // four, so the mix never uses a half-written set.
        cd.vol_pending[3] = v;
        break;
    case W_PARAMETER:
        if (cd.param_count < 16)
            cd.params[cd.param_count++] = v;
        break;
    case W_IRQ_ENABLE:
        cd.irq_enable = v & 0x1F;
        // An interrupt delivered while disabled raised nothing, so it is raised now; otherwise the
        // guest would wait for it and the queue would stay blocked behind it.
        if (cd.irq_enable & cd.irq_flags)
            irq_raise(IRQ_CDROM);
        break;
    case W_VOL_LL:
        cd.vol_pending[0] = v;
        break;
    case W_VOL_RL:
        cd.vol_pending[2] = v;
        break;
    case W_REQUEST:
        data_request(v);
        break;
    case W_IRQ_FLAGS:
        acknowledge(v);
        break;
    case W_VOL_LR:
        cd.vol_pending[1] = v;
        break;
    case W_VOL_APPLY:
        cd.adpcm_muted = v & APPLY_ADPCM_MUTE;
        if (v & APPLY_VOLUMES)
            memcpy(cd.vol_active, cd.vol_pending, sizeof cd.vol_active);
        break;
    default:
        break;
    }
}

// Bytes fill each word from the lowest up. All `words` words are stored even if the buffer runs
// out: with 11 22 left, the next word is 0x00002211 and those after it are 0.
void cdrom_dma_read(uint32_t address, uint32_t words) {
    for (uint32_t i = 0; i < words; i++) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++)
            if (cd.data_pos < cd.data_size)
                word |= (uint32_t)cd.data[cd.data_pos++] << (8 * b);
        bus_ram_store(address + 4 * i, word);
    }
}

void cdrom_reset() {
    cd = {};
    audio = {};
    read_failure_told = false;
    cd.stat = STAT_MOTOR_ON;
    cd.irq_enable = 0x1F;
    // Unity gain straight through, left to left and right to right, with no crossing.
    cd.vol_pending[0] = cd.vol_pending[3] = 0x80;
    cd.vol_active[0] = cd.vol_active[3] = 0x80;
    sched_set_handler(SLOT_CD_IRQ, deliver);
    sched_set_handler(SLOT_CD_SECTOR, sector_handler);
}

// The furthest ahead the drive queues an interrupt or its next sector.
constexpr int64_t LONGEST_DELAY = PAUSE_DELAY + DELIVERY_GAP;
// At most 481584 cycles. Like LONGEST_DELAY, it bounds loaded times, so a longer delay added to
// the drive has to be reflected in these two constants or valid states would be altered on
// loading.
constexpr int64_t LONGEST_SECTOR_WAIT = SEEK_TIME + SECTOR_PERIOD;

// Loaded flags are held to 0 or 1, the interrupt registers to their five
// bits, counters and the decoder's history to their ranges, queued
// interrupts to be due no later than the slowest response from now; and
// the two slots to what the drive would have armed: delivery while
// interrupts wait and none is being serviced, the next sector while it
// reads or plays.
static void hold_loaded() {
    int64_t at = now();
    cd.irq_enable &= 0x1F;
    cd.irq_flags &= 0x1F;
    cd.busy = cd.busy != 0;
    cd.seek_pending = cd.seek_pending != 0;
    cd.reading = cd.reading != 0;
    cd.playing = cd.playing != 0;
    cd.muted = cd.muted != 0;
    cd.adpcm_muted = cd.adpcm_muted != 0;
    cd.sector_ready = cd.sector_ready != 0;
    // A play report goes out every tenth sector; the XA decoder's history
    // is its own clamped output.
    if (cd.report_count >= 10)
        cd.report_count = 0;
    for (auto& channel : audio.xa_history)
        for (int32_t& v : channel)
            v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    // Due times are corrected before the slots below, because arm_delivery() reads the one at the
    // head.
    for (uint32_t i = 0; i < cd.queue_count; i++) {
        CdIrq& q = cd.queue[i];
        q.is_data = q.is_data != 0;
        if (q.due > at + LONGEST_DELAY)
            q.due = at + LONGEST_DELAY;
        else if (q.due < at - SCHED_LATE_LIMIT)
            q.due = at;
    }
    if (cd.queue_count && !cd.irq_flags) {
        // A slot with a plausible time is left alone, so a good state resumes with its exact
        // timing.
        if (!sched_pending(SLOT_CD_IRQ) || sched_time(SLOT_CD_IRQ) > at + LONGEST_DELAY)
            arm_delivery(at);
    }
    if (cd.reading || cd.playing) {
        if (!sched_pending(SLOT_CD_SECTOR) || sched_time(SLOT_CD_SECTOR) > at + LONGEST_SECTOR_WAIT)
            sched_at(SLOT_CD_SECTOR, at + sector_period());
    }
}

// Saves or loads through the same calls, so their order and sizes are the file format. The checks
// after them apply to loading alone, and hold_loaded() runs only if every one of them passed.
void cdrom_state_section(StateStream& s) {
    state_value(s, cd);
    state_bytes(s, audio.ring, sizeof audio.ring);
    state_value(s, audio.read);
    state_value(s, audio.write);
    state_bytes(s, audio.xa_history, sizeof audio.xa_history);
    state_value(s, audio.phase);
    state_bytes(s, audio.last_frames, sizeof audio.last_frames);
    if (!s.loading)
        return;
    // Every index and count the controller uses to reach into its buffers.
    state_require(s, cd.index <= 3);
    state_require(s, cd.param_count <= sizeof cd.params);
    state_require(s, cd.response_size <= sizeof cd.response && cd.response_pos <= cd.response_size);
    state_require(s, cd.queue_count <= sizeof cd.queue / sizeof *cd.queue);
    // The second bound keeps the loop inside the eight entries even when the loaded count is too
    // large. A response may be no longer than the 16 bytes the guest can read, though an entry has
    // room for 22.
    for (uint32_t i = 0; i < cd.queue_count && i < sizeof cd.queue / sizeof *cd.queue; i++)
        state_require(s, cd.queue[i].number >= INT_DATA && cd.queue[i].number <= INT_ERROR &&
                             cd.queue[i].length <= sizeof cd.response);
    state_require(s, cd.data_size <= sizeof cd.data && cd.data_pos <= cd.data_size);
    state_require(s, audio.read < CD_AUDIO_RING && audio.write < CD_AUDIO_RING);
    // The resampler steps below 1 from where it stands; NaN would never leave its loop.
    state_require(s, audio.phase >= 0.0 && audio.phase < 1.0);
    if (!s.failed)
        hold_loaded();
}
