// The lines of a script or of the prompt. At a terminal, with line editing
// and a history kept in a private file when orvi-host was built with
// libedit; otherwise plain lines.
#ifndef ORVI_TOOLS_ORVI_HOST_INPUT_H
#define ORVI_TOOLS_ORVI_HOST_INPUT_H

#include <string>

class Input {
public:
    // Reads descriptor; prompt: the interactive prompt, or empty for none.
    Input(int descriptor, std::string prompt, std::string historyFile);
    ~Input();

    enum class Got { Line, End, Signal, Failed };
    // The next line, without its line end. Signal: a signal came while
    // waiting (at the prompt, Ctrl-C also clears the line typed so far).
    // Failed: the input could not be read (Error says why); what was read
    // of an unfinished line is dropped.
    Got Next(std::string& line);
    const std::string& Error() const { return error; }
    // Whether the next line (or the end of the input) is there already,
    // so that Next would not wait for it: the rest of a paste, a file, a
    // pipe whose writer has written on.
    bool LineWaiting() const;
    // The prompt for the lines from now on (a continuation prompt inside a
    // statement); nothing changes without one.
    void SetPrompt(const std::string& shown);
    // Keeps line in the history (at the prompt only).
    void Remember(const std::string& line);

private:
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    Got NextPlain(std::string& line);
    Got NextEdited(std::string& line);

    int descriptor;
    std::string prompt;
    std::string historyFile;
    bool editing = false;
    std::string pending;  // read, not yet handed out
    std::size_t pendingAt = 0;
    bool ended = false;
    std::string error;
};

#endif
