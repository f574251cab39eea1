#pragma once
// The request for product descriptions to the resources server: one GET per product
// type, the JSON answer applied to the products it names.

#include "HttpRequest.h"
#include "ProductDescription.h"
#include "ProductKey.h"

#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Norvale::UpdateManager
{
// What the engine holds for the resources step.
struct ResourcesQuery
{
    std::string serverUrl;                             // scheme and host (and port), no trailing "/"
    std::string platformName = "windows";              // empty: the URL has no platform piece
    std::map<std::string, std::string> requestHeaders; // at most the affinity header
    bool fetchDescriptions = true;                     // false: no request at all
};

// The engine's product map as the step sees it: the record for a key, or nullptr.
using ProductLookup = std::function<ProductDescription*(const ProductKey&)>;

// base + "/api/resources/" + type + "/" + keys joined with ";" [+ "/" + platform] + "/" + which.
std::string BuildResourcesUrl(const std::string& base, const std::string& type, const std::vector<std::string>& keys,
                              const std::string& platform, const std::string& which);

// GETs url and parses the body as JSON into answer. False on any failure (logged on
// "web"; the reason is in request.status, which is None when the URL could not be
// parsed and nothing was sent); answer must not be used then.
bool GetResources(HttpRequest& request, const std::string& url, boost::property_tree::ptree& answer,
                  const std::map<std::string, std::string>& headers);

// Hands every element of answer's "resources" to the product of this type that it
// names (by product_id first, then by product_sku).
void ApplyResources(const boost::property_tree::ptree& answer, const std::string& type,
                    const ProductLookup& findProduct);

// The resources step of a product-information pass: groups the products of the pass
// that take part by type, requests each group and applies the answers. Failures are
// logged; a connection failure ends the step.
void FetchResources(const ResourcesQuery& query, const std::vector<ProductKey>& passProducts,
                    const ProductLookup& findProduct);
} // namespace Norvale::UpdateManager
