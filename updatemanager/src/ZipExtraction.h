#pragma once
// Unpacking a downloaded zip installer. Nothing may land outside the target
// folder: every entry is checked before the first byte is written, and one
// entry that would escape (a ".." step, an absolute path, or a path through an
// existing link that leads out) refuses the whole archive. Entries are only
// ever written as plain files and folders, never as links.

#include <string>

namespace Norvale::UpdateManager
{
// Extracts every entry of archive below target (created when missing), keeping
// the archive's folders. False when the archive cannot be opened or read, holds
// an unsafe entry, or an entry fails to extract (its partial file is removed).
bool ExtractZipArchive(const std::string& archive, const std::string& target);
} // namespace Norvale::UpdateManager
