#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// vitae-content preview: the owner's site file served as visitors will see it, the service on port 8000
// over a throwaway database and the rendered page on port 8080, published and rendered again at each save.
namespace preview {

struct Options {
  std::filesystem::path site;                // the owner's file
  std::string shown;                         // how messages name it
  std::filesystem::path web;                 // the page's files: style.css, offer.js, icon.svg, words/
  std::filesystem::path service;             // the vitae binary
  std::filesystem::path sandbox;             // the throwaway cluster's script (scripts/pg-sandbox)
  std::filesystem::path schema;              // db/schema.sql
  std::filesystem::path roles;               // db/roles.sql
  std::string files_url;                     // render's --files; empty, pictures and documents are left out
  std::vector<std::filesystem::path> words;  // render's --words
  std::size_t most_bytes = 64u << 20;        // the largest site file read
  std::uint16_t service_port = 8000;
  std::uint16_t page_port = 8080;
};

// Runs the preview until SIGINT, SIGTERM or SIGHUP, or until the service ends, and leaves nothing behind:
// the service stopped, the cluster and the rendered pages removed. Its exit status: 0 after a stop, 1 when
// the file had problems at the start (nothing is started then), a port was taken, something failed to
// start or the service ended on its own with a failure. Messages go to standard error, the progress to
// standard output. Call it before any thread is made: it takes the stopping signals for itself.
int run(const Options& options);

}  // namespace preview
