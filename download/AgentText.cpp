/*
 * Joins the browser and system options into one agent text, or falls back to a fixed one.
 */
#include "AgentText.h"

std::string AgentText(const DownloadParams& params) {
    if (params.bUserAgent == 0) {
        return "Vantrel 1.1";
    }
    std::string agent;
    if (!params.strBrowser.empty()) {
        agent = params.strBrowser;
    }
    if (!params.strOs.empty()) {
        agent += " (" + params.strOs + ")";
    }
    return agent;
}
