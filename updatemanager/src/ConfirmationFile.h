#pragma once
// The confirmation file written next to every completely downloaded file: its
// size, checksum and kind ("extension"). It is the only record, across runs,
// that a download finished.

#include <boost/filesystem/path.hpp>

#include <string>

namespace Norvale::UpdateManager
{
class Installer;

// file + ".confirm".
boost::filesystem::path ConfirmationPath(const std::string& file);

// Records path (or, when empty, the installer file). An empty checksum is
// computed from the file, an empty extension taken from its name. Replaces an
// earlier confirmation file; a write failure throws the JSON writer's error.
void WriteConfirmation(const Installer& installer, const std::string& checksum, const std::string& extension,
                       const std::string& path);

// True when the file is not empty and its size is the recorded one; otherwise
// the confirmation file is deleted.
bool VerifyConfirmation(const std::string& file, const std::string& confirmation);

// The recorded extension, else the file's own (with its dot; empty when none).
std::string ReadConfirmedExtension(const boost::filesystem::path& file);

// The extension from the last dot of the file name, dot included; empty when none.
std::string FileNameExtension(const boost::filesystem::path& file);
} // namespace Norvale::UpdateManager
