#include "Input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform.h"

#ifdef ORVI_HOST_LIBEDIT
#include <histedit.h>
#include <termios.h>

#include <clocale>
#include <cwchar>
#endif

namespace {

const std::size_t kReadBytes = 64 * 1024;

#ifdef ORVI_HOST_LIBEDIT
const int kHistoryLines = 1000;
const char* shownPrompt = "";

const char* Prompt(EditLine*) {
    return shownPrompt;
}

// Reads the next character for libedit: the wait for it ends at a signal,
// which then ends el_gets with an error instead of being held up by a read.
int ReadCharacter(EditLine* line, wchar_t* character) {
    std::mbstate_t state{};
    // The modes libedit set for editing: after Ctrl-Z and fg the shell has
    // left the terminal in its own.
    struct termios editing;
    const bool modesKnown = tcgetattr(0, &editing) == 0;
    for (;;) {
        if (!platform::WaitForInput(0)) {
            if (platform::PendingSignal() == 0 && platform::TakeContinued()) {
                if (modesKnown) {
                    tcsetattr(0, TCSADRAIN, &editing);
                }
                el_set(line, EL_REFRESH);
                continue;
            }
            return -1;
        }
        char byte = 0;
        const long long got = platform::Read(0, &byte, 1);
        if (got <= 0) {
            return got == 0 ? 0 : -1;
        }
        const std::size_t used = std::mbrtowc(character, &byte, 1, &state);
        if (used == static_cast<std::size_t>(-2)) {
            continue;  // more bytes of the character to come
        }
        if (used == static_cast<std::size_t>(-1)) {
            *character = static_cast<unsigned char>(byte);
        }
        return 1;
    }
}

struct Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
};
Editor editor;
#endif

}  // namespace

Input::Input(int from, std::string shown, std::string history)
    : descriptor(from), prompt(std::move(shown)), historyFile(std::move(history)) {
#ifdef ORVI_HOST_LIBEDIT
    if (!prompt.empty() && descriptor == 0) {
        // Characters as the terminal's locale encodes them.
        std::setlocale(LC_CTYPE, "");
        editor.line = el_init("orvi-host", stdin, stderr, stderr);
        editor.history = history_init();
    }
    if (editor.line != nullptr && editor.history != nullptr) {
        editing = true;
        shownPrompt = prompt.c_str();
        HistEvent event;
        ::history(editor.history, &event, H_SETSIZE, kHistoryLines);
        ::history(editor.history, &event, H_SETUNIQUE, 1);
        if (!historyFile.empty()) {
            ::history(editor.history, &event, H_LOAD, historyFile.c_str());
        }
        el_set(editor.line, EL_EDITOR, "emacs");
        // orvi-host notes the signals itself.
        el_set(editor.line, EL_SIGNAL, 0);
        el_set(editor.line, EL_PROMPT, Prompt);
        el_set(editor.line, EL_HIST, ::history, editor.history);
        el_set(editor.line, EL_GETCFN, ReadCharacter);
        // The user's own key bindings (~/.editrc).
        el_source(editor.line, nullptr);
    }
#endif
}

Input::~Input() {
#ifdef ORVI_HOST_LIBEDIT
    if (editing) {
        // The file is made private before anything is written to it.
        HistEvent event;
        if (!historyFile.empty() && platform::MakePrivateFile(historyFile)) {
            ::history(editor.history, &event, H_SAVE, historyFile.c_str());
        }
        el_end(editor.line);
        history_end(editor.history);
        editor = Editor();
    }
#endif
}

void Input::Remember(const std::string& line) {
#ifdef ORVI_HOST_LIBEDIT
    if (editing && line.find_first_not_of(" \t") != std::string::npos) {
        HistEvent event;
        ::history(editor.history, &event, H_ENTER, line.c_str());
    }
#else
    (void)line;
#endif
}

void Input::SetPrompt(const std::string& shown) {
    if (prompt.empty() || shown == prompt) {
        return;
    }
    prompt = shown;
#ifdef ORVI_HOST_LIBEDIT
    if (editing) {
        shownPrompt = prompt.c_str();
    }
#endif
}

bool Input::LineWaiting() const {
    if (ended || pending.find('\n', pendingAt) != std::string::npos) {
        return true;
    }
    return platform::InputWaiting(descriptor);
}

Input::Got Input::Next(std::string& line) {
    return editing ? NextEdited(line) : NextPlain(line);
}

Input::Got Input::NextPlain(std::string& line) {
    if (!prompt.empty()) {
        std::fflush(stdout);
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
    }
    for (;;) {
        const std::size_t end = pending.find('\n', pendingAt);
        if (end != std::string::npos) {
            line.assign(pending, pendingAt, end - pendingAt);
            pendingAt = end + 1;
            return Got::Line;
        }
        if (ended) {
            if (pendingAt < pending.size()) {
                line.assign(pending, pendingAt, std::string::npos);
                pendingAt = pending.size();
                return Got::Line;
            }
            return Got::End;
        }
        pending.erase(0, pendingAt);
        pendingAt = 0;
        if (!platform::WaitForInput(descriptor)) {
            if (platform::PendingSignal() == 0 && platform::TakeContinued()) {
                // Continued after a stop: the terminal keeps the line typed
                // so far; the prompt is shown again.
                if (!prompt.empty()) {
                    std::fputs(prompt.c_str(), stderr);
                    std::fflush(stderr);
                }
                continue;
            }
            if (!prompt.empty()) {
                // The terminal drops the line typed so far at Ctrl-C.
                pending.clear();
                std::fputc('\n', stderr);
            }
            return Got::Signal;
        }
        const std::size_t before = pending.size();
        pending.resize(before + kReadBytes);
        errno = 0;
        const long long got = platform::Read(descriptor, &pending[before], kReadBytes);
        pending.resize(before + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got < 0 && errno == EINTR) {
            continue;  // a signal ended the read; the wait above says so
        }
        if (got < 0) {
            error = std::strerror(errno != 0 ? errno : EIO);
            pending.clear();
            pendingAt = 0;
            ended = true;
            return Got::Failed;
        }
        if (got == 0) {
            ended = true;
        }
    }
}

Input::Got Input::NextEdited(std::string& line) {
#ifdef ORVI_HOST_LIBEDIT
    std::fflush(stdout);
    int count = 0;
    const char* got = el_gets(editor.line, &count);
    if (got == nullptr || count <= 0) {
        if (platform::PendingSignal() != 0) {
            // Ctrl-C: the line typed so far is dropped, and the next prompt
            // comes on a line of its own.
            el_reset(editor.line);
            std::fputc('\n', stderr);
            return Got::Signal;
        }
        return Got::End;
    }
    line.assign(got, static_cast<std::size_t>(count));
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    return Got::Line;
#else
    (void)line;
    return Got::End;
#endif
}
