// The hand-written inputs the URL fuzzer starts from: the parser's and the local name's test
// cases and hostile texts. The replay test feeds them along with the committed corpus, and
// writes them out as the fuzzer's first corpus.
#pragma once

#include <string>
#include <vector>

// Each seed is one whole input, a URL as typed or an object path, NULs and all.
const std::vector<std::string>& UrlSeeds();
