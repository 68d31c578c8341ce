// Writes the shell completion scripts into the folder given as the only argument: hnctl.bash,
// _hnctl (zsh) and hnctl.ps1. Run by the build; not installed.
#include <cstdio>
#include <fstream>
#include <string>

#include "options/completion.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (file) return true;
  std::fprintf(stderr, "hnctl_completions: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hnctl_completions FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool written = writeFile(folder + "/hnctl.bash", hn::bashCompletion()) &&
                       writeFile(folder + "/_hnctl", hn::zshCompletion()) &&
                       writeFile(folder + "/hnctl.ps1", hn::powerShellCompletion());
  return written ? 0 : 1;
}
