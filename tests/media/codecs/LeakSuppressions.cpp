// libshout 2.4.6's shout_free() returns early once the connection is closed, and a
// connection dropped by the server keeps its send queue: both leak inside the library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libshout.so\n";
}
