// The main loop: the lines of a script, or of the prompt, read and run one
// by one.
#ifndef ORVI_TOOLS_ORVI_HOST_MAINLOOP_H
#define ORVI_TOOLS_ORVI_HOST_MAINLOOP_H

#include <string>

#include "Input.h"
#include "Options.h"
#include "Session.h"

// How a script or the prompt is run.
struct Script {
    Session& session;
    const Options& options;
    std::string name;          // for messages: the file, or "stdin"
    bool interactive = false;  // a prompt at a terminal
    bool countRows = false;    // "(3 rows)" after a listing
    bool badLine = false;      // a line was refused
    bool quit = false;
};

// Runs the script to its end, or to its first failed line with
// --stop-on-error, or until a signal that ends the session.
void RunScript(Script& script, Input& input);

#endif
