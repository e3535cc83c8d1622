#pragma once

#include <string>
#include <vector>

// What the probe asks of GNUstep's Foundation itself, beside the code under test.
namespace ProbeDefaults {

// -[NSUserDefaults synchronize]: GNUstep writes the defaults to disk only then (or from a run
// loop the probe does not run); macOS's defaults daemon needs no such call.
bool synchronize();
// The keys of the persistent domain of this name, sorted, as read from disk by a new process.
std::vector<std::string> persistentDomainKeys(const std::string &domain);
// Values MacDefaults.mm reads as neither string, boolean nor list of strings.
void setDictionary(const std::string &key);
void setListWithANumber(const std::string &key);
// GNUstep Base's version, "1.28": before 1.31 the application's domain is named after the
// process, from 1.31 on (as on macOS) after the bundle identifier.
std::string baseVersion();

} // namespace ProbeDefaults
