#pragma once
// A read-only Windows registry made of registry export files.
//
// Backing files, read in this order (a later file replaces the values of an
// earlier one, as importing one .reg file over another would):
//   1. when WINEPREFIX is set: $WINEPREFIX/system.reg as HKEY_LOCAL_MACHINE and
//      $WINEPREFIX/user.reg as HKEY_CURRENT_USER (Wine's own registry files);
//   2. when UPDATER_REGISTRY_DIR is set: every *.reg file directly in that folder,
//      in byte-wise name order. Files in the registry editor's format
//      ("Windows Registry Editor Version 5.00", UTF-16 or UTF-8, or "REGEDIT4")
//      carry full root names in their sections; a Wine-format file takes its
//      root from its ";; All keys relative to" line, else from its name
//      (system.reg, user.reg), else it is skipped.
// HKEY_CLASSES_ROOT\X is the first existing of HKEY_CLASSES_ROOT\X (as written
// in a file), HKEY_CURRENT_USER\Software\Classes\X and
// HKEY_LOCAL_MACHINE\Software\Classes\X.
//
// Only string values (REG_SZ) can be read; other types are recognised and
// answered with WrongType. Key and value names compare without regard to case
// (ASCII letters). The 64-bit and the default view read the same data. Files are
// read again whenever one of them changes (size or modification time).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Norvale::Platform
{
enum class RegistryRoot
{
    ClassesRoot,
    CurrentUser,
    LocalMachine,
};

enum class RegistryView
{
    Default,
    Registry64,
};

enum class RegistryQueryResult
{
    Ok,
    NotFound,  // no value of that name
    WrongType, // the value is not a REG_SZ
    MoreData,  // the value does not fit in the buffer
};

struct RegistrySnapshot;

class RegistryKey
{
public:
    // Opens subKey ("\"-separated, the empty text is the root itself) for reading;
    // nothing when the key does not exist.
    static std::optional<RegistryKey> open(RegistryRoot root, std::string_view subKey,
                                           RegistryView view = RegistryView::Default);

    // Reads a REG_SZ value (UTF-8) into out, as a query into a buffer of
    // bufferBytes bytes would: the value's UTF-16 data with its terminator must
    // fit. The text ends at its first NUL. out is unchanged unless Ok.
    RegistryQueryResult queryString(std::string_view valueName, std::size_t bufferBytes, std::string& out) const;

private:
    RegistryKey(std::shared_ptr<const RegistrySnapshot> data, std::string path);

    std::shared_ptr<const RegistrySnapshot> snapshot;
    std::string keyPath; // canonical folded path: "hkey_local_machine\software\..."
};
} // namespace Norvale::Platform
