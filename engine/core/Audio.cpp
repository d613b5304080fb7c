/*
 * Keeps one audio player per engine context and tracks the music, sounds and pauses without
 * playing anything. get() makes the default player when none is installed, and after end()
 * requests to play are ignored.
 */
#include "engine/core/Audio.h"

#include "engine/core/Context.h"

namespace eng {

namespace {

struct AudioSlot {
    std::unique_ptr<Audio> player;
};

}  // namespace

Audio& Audio::get() {
    AudioSlot& slot = Context::current().service<AudioSlot>();
    if (!slot.player) slot.player.reset(new Audio());
    return *slot.player;
}

// The previous player is destroyed here, so references from an earlier get() must not be kept.
// After null, the next get() makes a default player.
void Audio::install(std::unique_ptr<Audio> player) { Context::current().service<AudioSlot>().player = std::move(player); }

void Audio::playMusic(const std::string& path, bool /*loop*/) {
    if (ended_) return;
    music_ = path;
    musicPaused_ = false;
}

void Audio::stopMusic() {
    music_.clear();
    musicPaused_ = false;
}

void Audio::pauseMusic() {
    if (!music_.empty()) musicPaused_ = true;
}

void Audio::resumeMusic() { musicPaused_ = false; }

unsigned Audio::playSound(const std::string& path) {
    if (ended_) return 0;
    // Ids start at 1, which leaves 0 to mean that no sound was started.
    unsigned id = nextEffect_++;
    effects_[id] = path;
    return id;
}

void Audio::stopSound(unsigned id) { effects_.erase(id); }

void Audio::pauseSounds() { effectsPaused_ = true; }

void Audio::resumeSounds() { effectsPaused_ = false; }

void Audio::end() {
    music_.clear();
    musicPaused_ = false;
    effects_.clear();
    effectsPaused_ = false;
    ended_ = true;
}

}  // namespace eng
