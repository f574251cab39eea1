/*
 * Writes a product's release notes as a local HTML page in a temp folder under the resources
 * folder, starting with a fixed style block and then the notes with plain quotes. Returns the
 * page's file URL, or an empty string whenever a step fails.
 */
#include "ReleaseNotesPage.h"

#include "ProductDescription.h"

#include "support/CLog.h"
#include "support/PathUtils.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>

#include <fstream>

namespace Norvale::UpdateManager
{
const char* const RELEASE_NOTES_STYLE = "<style type=\"text/css\"> \n"
                                        "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
                                        "li{font-size:18px;} \n"
                                        "h3{font-size:20px;}\n"
                                        "html{background-color:#f7f7f7;}\n"
                                        "p{font-size:18px;}\n"
                                        "</style>";

std::string PlainQuotes(std::string utf8)
{
    boost::algorithm::replace_all(utf8, "\xE2\x80\x98", "'");
    boost::algorithm::replace_all(utf8, "\xE2\x80\x99", "'");
    boost::algorithm::replace_all(utf8, "\xE2\x80\x9C", "\"");
    boost::algorithm::replace_all(utf8, "\xE2\x80\x9D", "\"");
    return utf8;
}

std::string WriteReleaseNotesPage(const std::string& resourcesFolder, const std::string& type,
                                  const std::string& key, const std::string& notes)
{
    namespace fs = boost::filesystem;
    // The folder text ends with its separator, so "temp" is appended directly.
    const std::string dir = resourcesFolder + "temp";
    try
    {
        boost::system::error_code ignored;
        const std::string parent = Norvale::parentFolder(dir);
        // No page unless the folder that holds temp already exists; create_directory makes only
        // one level.
        if (parent.empty() || !fs::exists(parent, ignored))
            return {};
        fs::create_directory(dir); // an existing directory is fine; anything else throws

        // The name depends only on type and key, and the stream truncates, so each write replaces
        // that product's previous page.
        const fs::path page = fs::path(dir) / (type + "_" + key + ".html");
        std::ofstream out(page.string(), std::ios::out | std::ios::trunc);
        if (!out)
            return {};
        out << RELEASE_NOTES_STYLE << "\n\n" << PlainQuotes(notes);
        out.close();
        // Closing flushes the stream, so a failed write shows up in the stream state only after
        // this point.
        if (!out)
            return {}; // a page cut short is no page
        return "file://" + fs::absolute(page).string();
    }
    catch (const fs::filesystem_error& error)
    {
        // Only filesystem errors reach this point; the log line uses the calling method's name and
        // adds the target folder.
        logTo("description", LogLevel::Error, "Norvale::UpdateManager::ProductDescription::AddResourceServerInfo",
              error.what(), "\n[LOG] ## ", "dest_dir", " = ", dir);
        return {};
    }
}
} // namespace Norvale::UpdateManager
