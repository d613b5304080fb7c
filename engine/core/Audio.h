// Audio player stand-in: no sound is made here, only the state a game can
// observe (what plays, what is paused). Main thread only.
#pragma once

#include <map>
#include <string>

namespace eng {

class Audio {
public:
    static Audio& get();

    void playMusic(const std::string& path, bool loop = true);
    void stopMusic();
    void pauseMusic();
    void resumeMusic();
    bool musicPlaying() const { return !music_.empty() && !musicPaused_; }
    bool musicPaused() const { return musicPaused_; }
    const std::string& currentMusic() const { return music_; }

    unsigned playSound(const std::string& path);
    void stopSound(unsigned id);
    void pauseSounds();
    void resumeSounds();
    bool soundsPaused() const { return effectsPaused_; }
    size_t soundCount() const { return effects_.size(); }

    // Counters so callers can observe what was asked of the player.
    int musicPauseCalls() const { return musicPauses_; }
    int musicResumeCalls() const { return musicResumes_; }
    int soundPauseCalls() const { return effectPauses_; }
    int soundResumeCalls() const { return effectResumes_; }
    void resetCounters();

    // Shuts the player down (application destruction).
    void end();
    bool isEnded() const { return ended_; }

private:
    friend class Context;
    Audio() = default;
    std::string music_;
    bool musicPaused_ = false;
    bool effectsPaused_ = false;
    bool ended_ = false;
    unsigned nextEffect_ = 1;
    std::map<unsigned, std::string> effects_;
    int musicPauses_ = 0, musicResumes_ = 0, effectPauses_ = 0, effectResumes_ = 0;
};

}  // namespace eng
