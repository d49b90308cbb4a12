// Leak reports of the GTK stack, for this test program only (LeakSanitizer
// asks for this hook when it starts; other builds never call it). Each entry
// is memory the library keeps for the whole process on purpose:
// - libfontconfig: the font configuration and its caches, loaded by Pango;
// - libdbus-1: the accessibility bus connection GTK opens on start-up;
// - libglib-2.0: the type system, quarks and the default main context.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n";
}
