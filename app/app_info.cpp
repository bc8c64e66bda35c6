/*
 * Builds the one-line content security policy for our pages, taking remote image sources from the
 * host tables.
 */
#include "app_info.hpp"

#include "net/hosts.hpp"

namespace quillomere {

std::string content_security_policy() {
    std::string img = "img-src 'self' data: blob: https://" + std::string(hosts::kMojangLauncherContent) +
                      " quillomere: http://quillomere.localhost";
    for (auto host : hosts::kImageHosts) img += " https://" + std::string(host);
    return "default-src 'self'; " + img +
           "; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src ipc: http://ipc.localhost";
}

}  // namespace quillomere
