// orvi-host's own lines on standard error. Standard output is flushed
// first, so that a terminal, or a file both streams go to, shows the line
// after the rows printed before it.
#ifndef ORVI_TOOLS_ORVI_HOST_MESSAGE_H
#define ORVI_TOOLS_ORVI_HOST_MESSAGE_H

#include <string>
#include <string_view>

// "orvi-host: message", up to a NUL byte in it. A column separator in it (a
// row text quoted from the log) is shown as the rows show it.
void Complain(const std::string& message);
// line as it is, a line end added: a remark at the prompt, a log's error
// line.
void SayLine(std::string_view line);
// How Complain shows the column separator from now on: as shown, with a
// 0xAC inside a UTF-8 character kept unless bytes. Not called for --raw.
void ShowSeparatorAs(const std::string& shown, bool bytes);

#endif
