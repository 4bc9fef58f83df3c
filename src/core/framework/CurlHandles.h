#pragma once

#include <curl/curl.h>

#include <memory>

// Owners of libcurl's handles. An easy handle must leave its multi handle
// before either is cleaned up; CurlMulti and the transfer job keep that order.
struct CurlEasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
