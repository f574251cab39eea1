#include "ResourcesRequest.h"

#include "support/CLog.h"
#include "support/JsonReading.h"
#include "support/stlutils.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace Norvale::UpdateManager
{
namespace
{
using boost::property_tree::ptree;

// Real answers take a few kilobytes. A body past this bound is refused instead of
// being held in memory with its parse several times over (a 256 MiB answer cost
// more than a gigabyte).
constexpr std::streamoff maxAnswerBytes = 16 << 20;

// The URL as HttpRequest will read it (a missing scheme means http), checked before
// anything is sent so that a bad server address fails its group instead of throwing.
bool IsParsableUrl(const std::string& url, std::string& reason)
{
    const bool hasScheme = boost::algorithm::istarts_with(url, "https://") || boost::algorithm::istarts_with(url, "http://");
    try
    {
        Poco::URI uri(hasScheme ? url : "http://" + url);
        return true;
    }
    catch (const Poco::Exception& error)
    {
        reason = error.displayText();
    }
    catch (const std::exception& error)
    {
        reason = error.what();
    }
    return false;
}

void LogReceived(const std::string& body)
{
    logTo("web", LogLevel::Debug, "Received:", "\n", body);
}

// Only a text that names something can find a product: an absent id is not the key "".
ProductDescription* FindNamed(const ProductLookup& findProduct, const std::string& key, const std::string& type)
{
    return key.empty() ? nullptr : findProduct(ProductKey{key, type});
}
} // namespace

std::string BuildResourcesUrl(const std::string& base, const std::string& type, const std::vector<std::string>& keys,
                              const std::string& platform, const std::string& which)
{
    std::string url = base + "/api/resources/" + type + "/" + stlutils::join(";", keys);
    if (!platform.empty())
        url += "/" + platform;
    return url + "/" + which;
}

bool GetResources(HttpRequest& request, const std::string& url, ptree& answer,
                  const std::map<std::string, std::string>& headers)
{
    std::string reason;
    if (!IsParsableUrl(url, reason))
    {
        request.ok = false;
        request.status = HttpRequestStatus::None;
        logTo("web", LogLevel::Error, "Invalid resources server URL: ", url, "\n[LOG] ## ", "reason", " = ", reason);
        return false;
    }

    std::ostringstream body;
    try
    {
        request.Send(url, headers);
        if (!request.ok)
            return false;
        while (request.HasMoreData())
        {
            request.ReadChunk(body);
            if (body.tellp() > maxAnswerBytes)
            {
                // The next Send closes the connection with the rest of the body on it.
                request.ok = false;
                logTo("web", LogLevel::Error, "Failed to get resources, the answer is larger than ", maxAnswerBytes,
                      " bytes.");
                return false;
            }
        }
    }
    catch (const std::exception& error)
    {
        // HttpRequest reports its failures through status; this only keeps a surprise
        // from ending the whole pass.
        request.ok = false;
        logTo("web", LogLevel::Error, "Failed to get resources. Unknown error.", "\n[LOG] ## ", "error", " = ",
              error.what());
        return false;
    }

    switch (request.status)
    {
    case HttpRequestStatus::Complete:
    {
        const std::string text = body.str();
        try
        {
            parseJsonBounded(text, answer);
            return true;
        }
        catch (const boost::property_tree::ptree_error& error)
        {
            logTo("web", LogLevel::Error, "Invalid json format Response: ", error.what());
        }
        catch (...)
        {
            logTo("web", LogLevel::Error, "Fatal error reading json response.");
        }
        LogReceived(text);
        return false;
    }
    case HttpRequestStatus::Interrupted:
        logTo("web", LogLevel::Error, "Failed to get resources, connection interrupted.");
        return false;
    case HttpRequestStatus::ConnectionFailed:
        logTo("web", LogLevel::Error, "Failed to get resources, connection failed.");
        return false;
    default:
        logTo("web", LogLevel::Error, "Failed to get resources. Unknown error.");
        return false;
    }
}

void ApplyResources(const ptree& answer, const std::string& type, const ProductLookup& findProduct)
{
    const auto resources = answer.get_child_optional("resources");
    if (!resources)
        return;
    for (const auto& [unusedName, element] : *resources)
    {
        const std::string sku = element.get<std::string>("product_sku", std::string());
        const std::string id = element.get<std::string>("product_id", std::string());
        if (sku.empty() && id.empty())
            continue;

        ProductDescription* product = FindNamed(findProduct, id, type);
        if (!product)
            product = FindNamed(findProduct, sku, type);
        if (!product)
        {
            logTo("update_manager", LogLevel::Error, "Server gave an unknown sku/product_id: ", "\n[LOG] ## ", "sku",
                  " = ", sku, "\n[LOG] ## ", "product_id", " = ", id);
            continue;
        }
        if (!product->AddResourceServerInfo(element))
            logTo("update_manager", LogLevel::Warning, " Could not get product information for ", product->key,
                  ": invalid description data");
    }
}

void FetchResources(const ResourcesQuery& query, const std::vector<ProductKey>& passProducts,
                    const ProductLookup& findProduct)
{
    if (!query.fetchDescriptions)
        return;

    // Types in byte order; keys in the order of the pass, duplicates kept.
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& product : passProducts)
    {
        const ProductDescription* description = findProduct(product);
        if (description && description->getResources)
            groups[product.type].push_back(product.key);
    }
    if (groups.empty())
        return;

    HttpRequest request; // one client connection for all groups
    for (const auto& [type, keys] : groups)
    {
        const std::string url = BuildResourcesUrl(query.serverUrl, type, keys, query.platformName, "latest");
        ptree answer;
        if (GetResources(request, url, answer, query.requestHeaders))
        {
            ApplyResources(answer, type, findProduct);
            continue;
        }
        if (request.status == HttpRequestStatus::ConnectionFailed)
        {
            logTo("update_manager", LogLevel::Error, " Could not connect to resources server.");
            return;
        }
        logTo("update_manager", LogLevel::Error, " Could not get product information for ", stlutils::join(";", keys),
              ": invalid response (no response or invalid json format");
    }
}
} // namespace Norvale::UpdateManager
