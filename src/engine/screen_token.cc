#include "engine/screen_token.h"

#include <cctype>
#include <fstream>

#include "platform/platform.h"

namespace {

// Far more than any portal's token (a UUID), so that a stray large file is not read whole.
constexpr std::streamsize kMaxTokenBytes = 4096;

}  // namespace

const std::string& ScreenToken::load() {
  if (loaded_) return token_;
  loaded_ = true;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return token_;
  token_.assign(static_cast<size_t>(kMaxTokenBytes), '\0');
  in.read(token_.data(), kMaxTokenBytes);
  token_.resize(static_cast<size_t>(in.gcount()));
  // A token is one word; a line end added by hand is not part of it.
  while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
  return token_;
}

bool ScreenToken::wellFormed(const std::string& token) {
  if (token.size() != 36) return false;
  for (size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ScreenToken::keep(const std::string& token) {
  if (token.empty() || token == load()) return true;
  if (!platform::replacePrivateFile(file_, token)) return false;
  token_ = token;
  return true;
}
