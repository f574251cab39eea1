#pragma once
// The release-notes page that a product description writes from the server's
// "release_notes_html": a small HTML file under <resources folder>temp.

#include <string>

namespace Norvale::UpdateManager
{
// Replaces the curly quotes U+2018, U+2019, U+201C and U+201D of a UTF-8 text by
// the plain apostrophe and double quote. Works on the bytes, so a text that is not
// valid UTF-8 passes through with only its well-formed quotes replaced.
std::string PlainQuotes(std::string utf8);

// Writes <resourcesFolder>temp/<type>_<key>.html (the style block, two line ends,
// the notes with plain quotes) and returns its "file://" URL. Returns empty, and
// writes nothing, when the folder that holds "temp" does not exist or the file
// cannot be written; a failure to create "temp" is logged on "description".
std::string WriteReleaseNotesPage(const std::string& resourcesFolder, const std::string& type,
                                  const std::string& key, const std::string& notes);
} // namespace Norvale::UpdateManager
