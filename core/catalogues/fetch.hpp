// The one way the catalogue clients send a request and read its reply: a
// status of 400..599 is the client's status error, and a body that does not
// read as the expected record is "error decoding response body".
#pragma once

#include <stop_token>

#include "net/http.hpp"

namespace quillomere::catalogue {

inline Result<HttpResponse> send_checked(const HttpClient& client, const HttpRequest& request,
                                         std::stop_token stop) {
    QM_TRY(auto response, client.send(request, std::move(stop)));
    QM_TRY_STATUS(check_status(response));
    return response;
}

template <class T>
Result<T> fetch(const HttpClient& client, const HttpRequest& request, std::stop_token stop) {
    QM_TRY(auto response, send_checked(client, request, std::move(stop)));
    return decode_json_body<T>(response.body);
}

}  // namespace quillomere::catalogue
