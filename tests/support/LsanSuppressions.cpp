// LeakSanitizer suppressions for every test program: Qt's platform plugins,
// its scene graph and font machinery, and the session bus the xcb platform
// opens, keep process-lifetime allocations that are not ours to free.
#if defined(ORVENNA_SANITIZE)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core\n"
           "leak:libQt5Gui\n"
           "leak:libQt5Widgets\n"
           "leak:libqoffscreen\n"
           "leak:libfontconfig\n"
           "leak:libglib\n"
           "leak:libQt5Quick\n"
           "leak:libdbus-1\n";
}
#endif
