#pragma once

#include <thread>

// Loads the system's font configuration on a thread of its own while the caller does work that
// needs no fonts, instead of holding up the first font the window asks for by several
// milliseconds. Where the toolkit uses no fontconfig (or does not load it), it does nothing.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

    // Returns once the configuration is loaded (at once when nothing was started).
    void wait();

private:
    std::thread m_thread;
};
