#pragma once

#include <string_view>

// Addresses the site file holds (links, pictures) as the page reads them: it shows absolute http(s) ones,
// and relative paths only under the place its vitae-files setting names.
namespace content {

// The scheme of an address ("https" of "https://x.org", "mailto" of "mailto:a@x.org"); empty for a path or
// a host written without one ("x.org/a").
std::string_view address_scheme(std::string_view address);

// Whether a text without a scheme reads as a web address rather than a path: "www.x.org", "x.org/a".
bool looks_like_host(std::string_view address);

// The host of an address with a scheme and an authority ("Git.Example.org" of
// "https://me@Git.Example.org:8443/a"), as written; empty when it has none.
std::string_view address_host(std::string_view address);

// Whether a relative address may be resolved under the owner's files place and stay there: not empty, no
// scheme, not beginning with / or \ (another host, or the top of this one), no \ at all (browsers read it
// as /), no . or .. segment (also written %2e), and no control character (browsers drop tabs and line
// breaks from an address, which could join the dots of a segment back together).
bool safe_relative_path(std::string_view path);

// Whether a language's url_name can be a folder of the rendered site and a segment of its addresses as
// written: 1 to 35 ASCII letters, digits, - and _, the first a letter or a digit.
bool safe_url_name(std::string_view url_name);

// Whether an address is a project's source rather than the project at work: one on a code host, a
// well-known one or one named for its forge software (git.example.org, gitlab.example.org).
bool on_code_host(std::string_view address);

}  // namespace content
