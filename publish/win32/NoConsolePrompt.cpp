// The Windows build's OpenSSL has no console prompts (no-ui-console): a program that runs
// unattended, as a service too, must never wait for a pass phrase typed at a console.
// libmosquitto still names the console's prompt method for keys held by an engine, which this
// program never uses; it gets the method that asks nothing.
#include <openssl/ui.h>

extern "C" const UI_METHOD* UI_OpenSSL(void) {
    return UI_null();
}
