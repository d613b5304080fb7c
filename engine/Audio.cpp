#include "Audio.h"

namespace eng {

Audio& Audio::get() {
    static Audio audio;
    return audio;
}

void Audio::playBackgroundMusic(const std::string& path, bool /*loop*/) {
    if (ended_) return;
    music_ = path;
    musicPaused_ = false;
}

void Audio::stopBackgroundMusic() {
    music_.clear();
    musicPaused_ = false;
}

// Pausing and resuming are counted even when nothing plays: callers rely on
// the request reaching the player, not on its effect.
void Audio::pauseBackgroundMusic() {
    ++musicPauses_;
    if (!music_.empty()) musicPaused_ = true;
}

void Audio::resumeBackgroundMusic() {
    ++musicResumes_;
    musicPaused_ = false;
}

unsigned Audio::playEffect(const std::string& path) {
    if (ended_) return 0;
    unsigned id = nextEffect_++;
    effects_[id] = path;
    return id;
}

void Audio::stopEffect(unsigned id) { effects_.erase(id); }

void Audio::pauseAllEffects() {
    ++effectPauses_;
    effectsPaused_ = true;
}

void Audio::resumeAllEffects() {
    ++effectResumes_;
    effectsPaused_ = false;
}

void Audio::resetCounters() { musicPauses_ = musicResumes_ = effectPauses_ = effectResumes_ = 0; }

void Audio::end() {
    music_.clear();
    musicPaused_ = false;
    effects_.clear();
    effectsPaused_ = false;
    ended_ = true;
}

}  // namespace eng
