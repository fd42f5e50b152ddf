#include "HwEpoch/prefdl/HardwareReader.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "HwEpoch/prefdl/ToolDefaults.h"
#include "Kiv/Strep.h"

namespace HwEpoch {

namespace {

constexpr char kFunctionName[] = "getPrefdlFromHardware";
constexpr char kDefaultCmdlinePath[] = "/proc/cmdline";
constexpr char kDefaultTempTemplate[] = "/tmp/veltorXXXXXX";
constexpr char kTemplateSuffix[] = "XXXXXX";
constexpr std::size_t kCommandBufferSize = 1024;
constexpr std::size_t kHashChunkSize = 1024;

// ---- Shell words ----

std::size_t quotedLength(std::string_view text) {
  std::size_t length = 2;
  for (char c : text) length += c == '\'' ? 4 : 1;
  return length;
}

// Writes `text` as one single-quoted shell word (a quote becomes '\''). False when it does not
// fit `capacity` bytes with its terminating zero; the setters make sure it always does.
bool quoteInto(std::string_view text, char* out, std::size_t capacity) {
  if (quotedLength(text) + 1 > capacity) return false;
  char* at = out;
  *at++ = '\'';
  for (char c : text) {
    if (c == '\'') {
      std::memcpy(at, "'\\''", 4);
      at += 4;
    } else {
      *at++ = c;
    }
  }
  *at++ = '\'';
  *at = '\0';
  return true;
}

// The checks every setting that enters a shell command passes; throws with `what` named.
void checkShellSetting(std::string_view what, std::string_view value, bool optionLike) {
  auto refuse = [&](std::string_view why) {
    throw std::invalid_argument(std::string(what) + " " + std::string(why));
  };
  if (value.empty()) refuse("must not be empty");
  if (value.find('\0') != std::string_view::npos) refuse("must not hold a zero byte");
  if (optionLike && value.front() == '-') refuse("must not begin with '-'");
  if (quotedLength(value) > kMaxQuotedSettingLength) {
    refuse("is too long: " + std::to_string(quotedLength(value)) +
           " characters once quoted, at most " + std::to_string(kMaxQuotedSettingLength));
  }
}

// ---- Settings ----

ToolTable defaultToolTable() {
  const std::pair<const char*, const char*> rows[3] = {
      {ToolDefaults::kFlashromPath, ToolDefaults::kFlashromMd5},
      {ToolDefaults::kRomgrabPath, ToolDefaults::kRomgrabMd5},
      {ToolDefaults::kTagreaderPath, ToolDefaults::kTagreaderMd5},
  };
  ToolTable table;
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].path = rows[i].first;
    table[i].md5 = parseMd5Hex(rows[i].second);
    // A path the shell command could not hold safely makes its row match nothing, as a missing
    // digest does, rather than ever running.
    try {
      checkShellSetting("tool path", table[i].path, false);
    } catch (const std::invalid_argument&) {
      table[i].md5.reset();
    }
  }
  return table;
}

struct Settings {
  ToolTable tools = defaultToolTable();
  std::string cmdlinePath = kDefaultCmdlinePath;
  std::string tempTemplate = kDefaultTempTemplate;
};

Settings& settings() {
  static Settings instance;
  return instance;
}

// ---- Shell runs ----

bool probeMatches(const char* pattern) {
  char quotedPath[kMaxQuotedSettingLength + 1];
  char command[kCommandBufferSize];
  if (!quoteInto(settings().cmdlinePath, quotedPath, sizeof quotedPath)) {
    assert(false && "the setter keeps the path short enough");
    return false;
  }
  std::snprintf(command, sizeof command, "fgrep -q '%s' %s", pattern, quotedPath);
  return std::system(command) == 0;
}

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::optional<Md5Digest> parseMd5Hex(std::string_view hex, std::string* reason) {
  auto refuse = [&](std::string why) -> std::optional<Md5Digest> {
    if (reason != nullptr) *reason = std::move(why);
    return std::nullopt;
  };
  if (hex.size() != 32) {
    return refuse("an MD5 digest is 32 hexadecimal digits, not " + std::to_string(hex.size()) +
                  " characters");
  }
  Md5Digest digest{};
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    int const value = Kiv::hexDigitValue(c);
    if (value < 0) {
      char shown[8];
      std::snprintf(shown, sizeof shown, "\\x%02x", static_cast<unsigned char>(c));
      std::string why = "an MD5 digest is 32 hexadecimal digits; character ";
      why += std::to_string(i + 1);
      why += " is ";
      if (c > 0x20 && c < 0x7f) {
        why += '\'';
        why += c;
        why += '\'';
      } else {
        why += shown;
      }
      return refuse(why);
    }
    digest[i / 2] = static_cast<unsigned char>(digest[i / 2] << 4 | value);
  }
  return digest;
}

ToolTable const& toolTable() {
  return settings().tools;
}

void toolTableIs(ToolTable table) {
  for (const ToolEntry& row : table) checkShellSetting("tool path", row.path, false);
  settings().tools = std::move(table);
}

void toolTableReset() {
  settings().tools = defaultToolTable();
}

std::string const& kernelCmdlinePath() {
  return settings().cmdlinePath;
}

void kernelCmdlinePathIs(std::string path) {
  checkShellSetting("kernel command line path", path, true);
  settings().cmdlinePath = std::move(path);
}

void kernelCmdlinePathReset() {
  settings().cmdlinePath = kDefaultCmdlinePath;
}

std::string const& tempFileTemplate() {
  return settings().tempTemplate;
}

void tempFileTemplateIs(std::string templ) {
  checkShellSetting("temporary file template", templ, true);
  if (!std::string_view(templ).ends_with(kTemplateSuffix)) {
    throw std::invalid_argument("temporary file template must end in XXXXXX");
  }
  settings().tempTemplate = std::move(templ);
}

void tempFileTemplateReset() {
  settings().tempTemplate = kDefaultTempTemplate;
}

bool toolHashMatches(const char* path, const unsigned char* expectedMd5) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::printf("%s can't be opened.\n", path);
    std::fflush(stdout);
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(EVP_MD_CTX_new());
  bool hashing = expectedMd5 != nullptr && ctx != nullptr &&
                 EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  unsigned char chunk[kHashChunkSize];
  std::size_t got;
  // End of file and a read error alike end the digest.
  while (hashing && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    hashing = EVP_DigestUpdate(ctx.get(), chunk, got) == 1;
  }
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  return hashing && EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) == 1 &&
         digestLength == std::tuple_size_v<Md5Digest> &&
         std::memcmp(digest, expectedMd5, digestLength) == 0;
}

std::optional<ToolCheckFailure> checkToolTable() {
  const ToolTable& table = settings().tools;
  for (std::size_t row = 0; row < table.size(); ++row) {
    const ToolEntry& entry = table[row];
    if (!toolHashMatches(entry.path.c_str(), entry.md5 ? entry.md5->data() : nullptr)) {
      return ToolCheckFailure{row, entry.path};
    }
  }
  return std::nullopt;
}

bool bootLoaderProbeMatches() {
  return probeMatches("Lirra=Lirra-pelu5");
}

bool platformProbeMatches() {
  return probeMatches("platform=tarn");
}

int getPrefdlFromHardware(char* buffer) {
  std::memset(buffer, 0, kPrefdlBufferSize);

  const Settings& s = settings();
  char fileName[kMaxQuotedSettingLength + 1];
  assert(s.tempTemplate.size() < sizeof fileName);
  std::memcpy(fileName, s.tempTemplate.c_str(), s.tempTemplate.size() + 1);
  const int fd = mkstemp(fileName);
  if (fd < 0) {
    const int error = errno;
    std::printf("%s, tmpnam returns %d (%s)\n", kFunctionName, error, std::strerror(error));
    std::fflush(stdout);
    return -1;
  }

  const bool tagreader = platformProbeMatches() || platformProbeMatches();
  const ToolEntry& tool = s.tools[tagreader ? kTagreaderRow : kRomgrabRow];
  char quotedTool[kMaxQuotedSettingLength + 1];
  char quotedFile[kMaxQuotedSettingLength + 1];
  // The quoted tool and its fixed words, then the quoted file: always within the command buffer.
  char toolCommand[kMaxQuotedSettingLength + 32];
  char command[kCommandBufferSize];
  static_assert(sizeof toolCommand + sizeof quotedFile <= kCommandBufferSize);
  int outcome = -1;
  if (quoteInto(tool.path, quotedTool, sizeof quotedTool) &&
      quoteInto(fileName, quotedFile, sizeof quotedFile)) {
    std::snprintf(toolCommand, sizeof toolCommand, "%s%s", quotedTool,
                  tagreader ? " read -d 1.82 > " : " -r prefdl ");
    std::snprintf(command, sizeof command, "%s%s", toolCommand, quotedFile);
    std::printf(tagreader ? "%s: tagreader cmd=%s\n" : "%s: romgrab cmd=%s\n", kFunctionName,
                command);
    std::fflush(stdout);

    const int status = std::system(command);
    if (status < 0) {
      std::printf("%s, system returns %d\n", kFunctionName, status);
      std::fflush(stdout);
    } else {
      const ssize_t got = read(fd, buffer, kPrefdlReadLength);
      if (got < 0) {
        const int error = errno;
        std::printf("%s, read returns %d (%s)\n", kFunctionName, error, std::strerror(error));
        std::fflush(stdout);
      } else {
        outcome = static_cast<int>(got);
      }
    }
  } else {
    assert(false && "the setters keep every shell word short enough");
  }

  close(fd);
  unlink(fileName);
  return outcome;
}

}  // namespace HwEpoch
