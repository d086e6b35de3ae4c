/*
 * Turns channel messages into interleaved stereo through FluidSynth, starting notes on finer steps
 * than its 64-frame block. Messages queue in frame order. Rendering hands out a finished block
 * and, once that is used up, computes the next: it applies the messages due in it, has the
 * synthesizer write each lane to its own pair of buffers, and mixes these at their delays.
 * Whatever a delay pushes past the block's end is carried into the following one. The queue and
 * the blocks are shared without a lock, so queueing and rendering must not overlap. Until a
 * synthesizer has been opened, both do nothing.
 */
#include "host/sound/synth_engine.h"

#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/file_checks.h"
#include "host/library_log.h"

namespace kv {

namespace {

constexpr int kBlock = 64;  // the synthesizer's own block; its messages take effect between them
constexpr int kPercussionChannel = 9;  // channel 10
// Size of the voice lists below; it equals FluidSynth's default polyphony, which open() leaves as
// it is.
constexpr int kMaxVoices = 256;
// How many blocks go by between looks at which lanes still sound: the voice list costs a pass
// over every voice, and a lane kept a little after its last voice ended only mixes silence.
constexpr int kVoiceScanBlocks = 8;

}  // namespace

// Owns the two library handles. The synthesizer is deleted first because it still refers to its
// settings.
struct SynthEngine::Fluid {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    ~Fluid() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

// Defined here, where Fluid is complete: the header only declares it, and unique_ptr needs the
// whole type to destroy one.
SynthEngine::SynthEngine() = default;
SynthEngine::~SynthEngine() = default;

// Works out the lane layout first, since the channel and buffer counts passed to the library
// depend on it. The new synthesizer stays in a local until the font is loaded and the channels are
// set up, so an early return frees it.
bool SynthEngine::open(const Settings& settings, std::string& error) {
    routeSynthLogs();
    std::string font = findSoundFont(settings.soundFont, std::getenv("KOLVANE_SOUNDFONT"));
    if (font.empty()) {
        error =
            "no General MIDI sound font found (give one with --soundfont PATH or "
            "KOLVANE_SOUNDFONT, or install timgm6mb-soundfont)";
        return false;
    }
    // A font named by the caller or the environment comes back from findSoundFont() untested, so
    // it is tested here, where errno can give the reason.
    if (access(font.c_str(), R_OK) != 0) {
        error = "sound font " + font + ": " + std::strerror(errno);
        return false;
    }
    // The library opens the font itself and would wait for ever on a FIFO.
    if (kindOfFile(font) != FileKind::Regular) {
        error = "sound font " + font + ": it is not a regular file";
        return false;
    }

    // Each note goes to the latest lane not later than its frame.
    laneDelay_.clear();
    if (!settings.noteOffsets.empty()) {
        // Lane 0 has no delay, so that even frame 0 has a lane to go to. Offsets outside 1..63 are
        // dropped and duplicates merged: {16, 40, 16, 70} gives delays 0, 16, 40.
        laneDelay_.push_back(0);
        for (int offset : settings.noteOffsets)
            if (offset > 0 && offset < kBlock) laneDelay_.push_back(offset);
        std::sort(laneDelay_.begin(), laneDelay_.end());
        laneDelay_.erase(std::unique(laneDelay_.begin(), laneDelay_.end()), laneDelay_.end());
    } else {
        // Rounded up to a power of two, at most 64, so that the division below is exact: 3 becomes
        // 4 lanes with delays 0, 16, 32, 48. Zero or less gives one lane.
        int lanes = 1;
        while (lanes < settings.lanes && lanes < kBlock) lanes *= 2;
        for (int lane = 0; lane < lanes; ++lane) laneDelay_.push_back(lane * (kBlock / lanes));
    }
    lanes_ = static_cast<int>(laneDelay_.size());
    // With delays 0, 16, 32, 48, frame 37 maps to lane 2, so its note starts 5 frames early, at
    // 32.
    for (int frame = 0, lane = 0; frame < kBlock; ++frame) {
        while (lane + 1 < lanes_ && laneDelay_[static_cast<size_t>(lane + 1)] <= frame) ++lane;
        laneAt_[frame] = lane;
    }
    onlyChannel_ =
        settings.onlyChannel >= 0 && settings.onlyChannel < 16 ? settings.onlyChannel : -1;
    // When one channel is served it takes slot 0, whatever its number; otherwise the slot is the
    // MIDI channel.
    const int served = onlyChannel_ >= 0 ? 1 : 16;
    fluidChannels_ = served * lanes_;
    rate_ = settings.sampleRate;
    gain_ = static_cast<float>(std::pow(10.0, settings.gainDb / 20.0));

    auto fluid = std::make_unique<Fluid>();
    fluid->settings = new_fluid_settings();
    if (!fluid->settings) {
        error = "the synthesizer cannot start" + becauseOfLibrary();
        return false;
    }
    fluid_settings_setnum(fluid->settings, "synth.sample-rate", rate_);
    // FluidSynth takes MIDI channels in multiples of 16: 4 lanes for one channel ask for 16, and 5
    // lanes for all sixteen ask for 80.
    fluid_settings_setint(fluid->settings, "synth.midi-channels",
                          std::max(16, (fluidChannels_ + 15) / 16 * 16));
    // One stereo pair and one group per lane keep the lanes apart in the output; lanes sharing a
    // pair could not be delayed separately.
    fluid_settings_setint(fluid->settings, "synth.audio-channels", fluidChannels_);
    fluid_settings_setint(fluid->settings, "synth.audio-groups", fluidChannels_);
    clearLibraryError();
    fluid->synth = new_fluid_synth(fluid->settings);
    if (!fluid->synth) {
        error = "the synthesizer cannot start" + becauseOfLibrary();
        return false;
    }
    if (fluid_synth_sfload(fluid->synth, font.c_str(), 1) == FLUID_FAILED) {
        error = "cannot load sound font " + font + becauseOfLibrary();
        return false;
    }
    for (int slot = 0; slot < served; ++slot) {
        // The drum type is set explicitly because FluidSynth's own default goes by its channel
        // number: with 4 lanes its channel 9 is lane 1 of MIDI channel 2, while the drums sit on
        // 36 to 39.
        const bool drums = (onlyChannel_ >= 0 ? onlyChannel_ : slot) == kPercussionChannel;
        for (int lane = 0; lane < lanes_; ++lane) {
            int channel = slot * lanes_ + lane;
            fluid_synth_set_channel_type(fluid->synth, channel,
                                         drums ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
            fluid_synth_bank_select(fluid->synth, channel, drums ? 128 : 0);
            fluid_synth_program_change(fluid->synth, channel, 0);
        }
    }

    font_ = font;
    fluid_ = std::move(fluid);
    pending_.clear();
    pendingHead_ = 0;
    rendered_ = 0;
    // One block before frame 0, so the first render() finds the block used up and computes the one
    // starting at 0.
    blockStart_ = -kBlock;
    block_.assign(2 * kBlock, 0.0f);
    carry_.assign(2 * kBlock, 0.0f);
    // Each lane has 64 left samples followed by 64 right ones; the extra pair at the end is for
    // the effects.
    laneOut_.assign(static_cast<size_t>(fluidChannels_ + 1) * 2 * kBlock, 0.0f);
    laneBuffers_.assign(static_cast<size_t>(fluidChannels_) * 2, nullptr);
    active_.assign(static_cast<size_t>(fluidChannels_), 0);
    blocksToScan_ = 0;
    return true;
}

void SynthEngine::play(int64_t frame, const MidiMessage& message) {
    if (!fluid_ || !message.isChannel() || !message.whole()) return;
    // Played messages stay in the vector, ahead of pendingHead_, until all are played; then it is
    // emptied here.
    if (pendingHead_ > 0 && pendingHead_ == pending_.size()) {
        pending_.clear();
        pendingHead_ = 0;
    }
    Timed timed{frame, ChannelBytes::of(message)};
    if (pending_.empty() || pending_.back().frame <= frame) {
        pending_.push_back(timed);
        return;
    }
    // The search skips what has been played, and upper_bound places the message after those of the
    // same frame, which keeps them in the order given.
    auto at = std::upper_bound(pending_.begin() + static_cast<long>(pendingHead_), pending_.end(),
                               frame, [](int64_t f, const Timed& t) { return f < t.frame; });
    pending_.insert(at, timed);
}

// The number of frames need not match a block: asking for 100 copies 64 and then 36, leaving 28
// for the next call.
void SynthEngine::render(float* stereo, int frames) {
    while (frames > 0 && fluid_) {
        if (rendered_ >= blockStart_ + kBlock) renderBlock();
        int offset = static_cast<int>(rendered_ - blockStart_);
        int n = std::min(frames, kBlock - offset);
        std::memcpy(stereo, &block_[2 * offset], sizeof(float) * 2 * static_cast<size_t>(n));
        stereo += 2 * n;
        frames -= n;
        rendered_ += n;
    }
}

void SynthEngine::renderBlock() {
    const int64_t start = blockStart_ + kBlock;
    while (pendingHead_ < pending_.size() && pending_[pendingHead_].frame < start + kBlock) {
        const Timed& timed = pending_[pendingHead_++];
        // Turns the frame into an offset in this block: frame 70 in the block at 64 becomes 6, and
        // a late message becomes 0.
        apply(std::max(timed.frame, start) - start, timed.message.message());
    }

    // Only the lanes that sound are mixed: the synthesizer skips a lane whose buffers are null.
    // A note-on marks its lane at once; lanes whose voices have ended are let go now and then.
    if (--blocksToScan_ <= 0) {
        // The messages were applied first, so a note begun in this block is already in the voice
        // list when the flags are cleared.
        blocksToScan_ = kVoiceScanBlocks;
        std::fill(active_.begin(), active_.end(), 0);
        // The extra entry stays null and ends the loop even when the list is full.
        fluid_voice_t* voices[kMaxVoices + 1] = {};
        fluid_synth_get_voicelist(fluid_->synth, voices, kMaxVoices, -1);
        for (int i = 0; voices[i]; ++i) {
            int channel = fluid_voice_get_channel(voices[i]);
            if (channel >= 0 && channel < fluidChannels_) active_[static_cast<size_t>(channel)] = 1;
        }
    }
    for (int channel = 0; channel < fluidChannels_; ++channel) {
        bool on = active_[static_cast<size_t>(channel)] != 0;
        for (int side = 0; side < 2; ++side) {
            float* buffer = &laneOut_[static_cast<size_t>(2 * channel + side) * kBlock];
            // fluid_synth_process adds to its buffers, so they must be zeroed first.
            if (on) std::fill(buffer, buffer + kBlock, 0.0f);
            laneBuffers_[static_cast<size_t>(2 * channel + side)] = on ? buffer : nullptr;
        }
    }
    // The last pair of buffers takes the effects (reverb, and chorus folded onto it).
    float* effects[2] = {&laneOut_[static_cast<size_t>(2 * fluidChannels_) * kBlock],
                         &laneOut_[static_cast<size_t>(2 * fluidChannels_ + 1) * kBlock]};
    std::fill(effects[0], effects[0] + 2 * kBlock, 0.0f);
    fluid_synth_process(fluid_->synth, kBlock, 2, effects, 2 * fluidChannels_, laneBuffers_.data());

    // The tail carried from the last block becomes the base of this one, and the old block's
    // storage is cleared to collect the new tail.
    block_.swap(carry_);
    std::fill(carry_.begin(), carry_.end(), 0.0f);
    for (int channel = 0; channel < fluidChannels_; ++channel) {
        const float* left = laneBuffers_[static_cast<size_t>(2 * channel)];
        const float* right = laneBuffers_[static_cast<size_t>(2 * channel + 1)];
        if (!left) continue;
        // A lane sounds `delay` frames late: the end of its block goes into the next one.
        const int delay = laneDelay_[static_cast<size_t>(channel % lanes_)];
        float* to = &block_[static_cast<size_t>(2 * delay)];
        // With a delay of 48, frames 0..15 land on 48..63 of this block and frames 16..63 on 0..47
        // of the next.
        for (int n = 0; n < kBlock - delay; ++n) {
            to[2 * n] += left[n];
            to[2 * n + 1] += right[n];
        }
        for (int n = kBlock - delay, k = 0; n < kBlock; ++n, ++k) {
            carry_[static_cast<size_t>(2 * k)] += left[n];
            carry_[static_cast<size_t>(2 * k + 1)] += right[n];
        }
    }
    for (int n = 0; n < kBlock; ++n) {
        // The effects are common to all lanes and get no delay. Gain is applied here, not to
        // carry_, whose samples get it when their own block is finished.
        block_[2 * n] = (block_[2 * n] + effects[0][n]) * gain_;
        block_[2 * n + 1] = (block_[2 * n + 1] + effects[1][n]) * gain_;
    }
    blockStart_ = start;
}

// The offset matters to note-ons alone. Other messages go to all the channel's lanes, because
// notes begun on any of them may still sound.
void SynthEngine::apply(int64_t at, const MidiMessage& m) {
    const int channel = m.channel();
    if (onlyChannel_ >= 0 && channel != onlyChannel_) return;
    // Drum modules let a percussion note ring out: its note-off, and the all-notes-off that
    // precedes every step, would otherwise cut it short.
    if (channel == kPercussionChannel && (m.isNoteOff() || (m.type() == 0xB0 && m.data1() == 123)))
        return;
    const int base = (onlyChannel_ >= 0 ? 0 : channel) * lanes_;
    if (m.isNoteOn()) {
        noteOn(base, laneAt_[at], m.data1(), m.data2());
        return;
    }
    fluid_synth_t* s = fluid_->synth;
    for (int c = base; c < base + lanes_; ++c) {
        switch (m.type()) {
            case 0x80:
            // A 0x90 gets this far when isNoteOn() has refused it; in MIDI a note-on with velocity
            // 0 is a note-off.
            case 0x90:
                fluid_synth_noteoff(s, c, m.data1());
                break;
            case 0xA0:
                fluid_synth_key_pressure(s, c, m.data1(), m.data2());
                break;
            case 0xB0:
                fluid_synth_cc(s, c, m.data1(), m.data2());
                break;
            case 0xC0:
                fluid_synth_program_change(s, c, m.data1());
                break;
            case 0xD0:
                fluid_synth_channel_pressure(s, c, m.data1());
                break;
            case 0xE0:
                fluid_synth_pitch_bend(s, c, m.value14());
                break;
            default:
                return;
        }
    }
}

void SynthEngine::noteOn(int base, int lane, int key, int velocity) {
    fluid_synth_t* s = fluid_->synth;
    const int channel = base + lane;
    const bool drums = (onlyChannel_ >= 0 ? onlyChannel_ : base / lanes_) == kPercussionChannel;
    // A melodic channel releases a key struck again; its other lanes do the same.
    if (!drums && lanes_ > 1)
        for (int c = base; c < base + lanes_; ++c)
            if (c != channel) fluid_synth_noteoff(s, c, key);
    fluid_synth_noteon(s, channel, key, velocity);
    // Without this mark the lane could stay unmixed until the next voice scan, losing the attack.
    active_[static_cast<size_t>(channel)] = 1;
    if (lanes_ == 1) return;

    // A note of an exclusive class (the hi-hats of a drum kit) cuts the others of its class on
    // its own lane; on the channel's other lanes it is done here, the way the synthesizer does it.
    fluid_voice_t* voices[kMaxVoices + 1] = {};
    fluid_synth_get_voicelist(s, voices, kMaxVoices, -1);
    // One note-on can start several voices, which share an id, and ids grow from note to note, so
    // the highest for this key marks the note just struck.
    unsigned newest = 0;
    for (int i = 0; voices[i]; ++i)
        if (fluid_voice_get_channel(voices[i]) == channel && fluid_voice_get_key(voices[i]) == key)
            newest = std::max(newest, fluid_voice_get_id(voices[i]));
    int classes[4] = {};
    int classCount = 0;
    for (int i = 0; voices[i] && classCount < 4; ++i) {
        if (fluid_voice_get_id(voices[i]) != newest) continue;
        int c = static_cast<int>(fluid_voice_gen_get(voices[i], GEN_EXCLUSIVECLASS));
        if (c != 0 && std::find(classes, classes + classCount, c) == classes + classCount)
            classes[classCount++] = c;
    }
    if (classCount == 0) return;
    for (int i = 0; voices[i]; ++i) {
        fluid_voice_t* v = voices[i];
        int c = fluid_voice_get_channel(v);
        if (c < base || c >= base + lanes_ || c == channel || !fluid_voice_is_playing(v)) continue;
        int cls = static_cast<int>(fluid_voice_gen_get(v, GEN_EXCLUSIVECLASS));
        if (cls == 0 || std::find(classes, classes + classCount, cls) == classes + classCount)
            continue;
        // Clearing the class keeps a later note from cutting this voice again. The release times
        // must be set before the stop that starts the release; they are in timecents, so -200 is
        // 2^(-200/1200), about 0.89 seconds.
        fluid_voice_gen_set(v, GEN_EXCLUSIVECLASS, 0);
        fluid_voice_gen_set(v, GEN_VOLENVRELEASE, -200);
        fluid_voice_update_param(v, GEN_VOLENVRELEASE);
        fluid_voice_gen_set(v, GEN_MODENVRELEASE, -200);
        fluid_voice_update_param(v, GEN_MODENVRELEASE);
        fluid_synth_stop(s, fluid_voice_get_id(v));
    }
}

}  // namespace kv
