// kivo-ics: a reminder's text as an event's and an event's text as a
// reminder's: UTF-8 on the calendar's side, what the data file holds on kivo's.
#pragma once

#include <string>

namespace kivo::ics {

// The text as UTF-8: kept when it is UTF-8 already, else read as code page 437;
// control characters other than the tab become U+FFFD.
std::string summaryText(const std::string& text);
// A text from outside as one line of a message: its UTF-8 kept, each other
// byte as an escape ("\xC0"), which no character set guesses at, control
// characters as U+FFFD.
std::string messageText(const std::string& text);
// An event's text as a data-file line may hold it, into text: decoded from
// charset (the CHARSET parameter, "" when none) to UTF-8 through iconv. Empty
// on success, else why it cannot be: a character set unknown or not the
// text's, bytes that are not UTF-8, a control character other than the tab
// (a line break is left for the caller to name).
std::string importedText(const std::string& value, const std::string& charset, std::string& text);

}  // namespace kivo::ics
