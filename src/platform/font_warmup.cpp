#include "platform/font_warmup.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

FontConfigWarmUp::FontConfigWarmUp()
{
#if defined(__linux__)
    // Looked up in what the process has already loaded (the toolkit's own fontconfig), so the
    // client neither links nor loads a copy of its own. The library guards its configuration: a
    // font asked for meanwhile is still served, only without the head start.
    using Init = int (*)();
    if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit")))
        m_thread = std::thread([init] { init(); });
#endif
}

FontConfigWarmUp::~FontConfigWarmUp()
{
    wait();
}

void FontConfigWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
