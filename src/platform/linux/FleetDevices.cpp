/*
 * Builds the list behind serialDevices in two passes over the file system. First the by-id
 * directory is read into a map from each link's resolved target to one name for it. Then the /dev
 * entries of the three known kinds are added, ttyS only when hasUart agrees, each with its by-id
 * name looked up by resolved path. Last, the by-id targets of any other kind are added. Entries go
 * into a map ordered by SortKey, so the returned vector comes out sorted and a path added twice
 * appears once.
 */
#include "FleetDevices.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>

namespace fleet {

namespace {

// The index order here is the kind order of the result; kOtherKind, one past the last index, sorts
// after all of them.
const char* const kKinds[] = {"ttyUSB", "ttyACM", "ttyS"};
const int kOtherKind = 3;

// Absolute path with every link resolved, or an empty string when realpath fails; callers treat
// the empty string as nothing found.
std::string resolved(const std::string& path) {
    char target[PATH_MAX];
    return realpath(path.c_str(), target) ? std::string(target) : std::string();
}

bool exists(const std::string& path) {
    struct stat entry;
    return stat(path.c_str(), &entry) == 0;
}

// The kind (an index of kKinds, or kOtherKind) and the number of a device name; -1 as the
// number when the name is the kind and digits no more.
void kindOf(const std::string& name, int& kind, long& number) {
    for (int k = 0; k < kOtherKind; ++k) {
        const std::string head = kKinds[k];
        // A name must start with the kind and add one to six characters, all digits. For example,
        // ttyUSB12 gives kind 0 and number 12, while ttyUSB alone, ttyS1234567 or ttyACM0a fall
        // through to kOtherKind.
        if (name.compare(0, head.size(), head) != 0 || name.size() == head.size() || name.size() > head.size() + 6)
            continue;
        const std::string digits = name.substr(head.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        kind = k;
        number = std::atol(digits.c_str());
        return;
    }
    kind = kOtherKind;
    number = -1;
}

bool hasUart(const std::string& name, const std::string& sysRoot) {
    const std::string tty = sysRoot + "/class/tty/" + name;
    std::ifstream type(tty + "/type");
    int portType = 0;
    // A readable type decides alone; only when it cannot be read does a device entry under the
    // tty's sysfs directory count.
    if (type >> portType) return portType != 0;
    return exists(tty + "/device");
}

struct SortKey {
    int kind;
    long number;
    std::string path;
    // Numbers compare as numbers, so ttyUSB2 sorts before ttyUSB10; the path breaks ties,
    // including the -1 shared by every other kind.
    bool operator<(const SortKey& other) const {
        if (kind != other.kind) return kind < other.kind;
        if (number != other.number) return number < other.number;
        return path < other.path;
    }
};

}  // namespace

std::vector<SerialDeviceEntry> serialDevices(const std::string& devRoot, const std::string& sysRoot) {
    // Each device once, by its resolved path; the by-id names that lead to it.
    std::map<std::string, std::string> byIdOf;
    const std::string byIdDir = devRoot + "/serial/by-id";
    if (DIR* const links = opendir(byIdDir.c_str())) {
        while (const struct dirent* const entry = readdir(links)) {
            if (entry->d_name[0] == '.') continue;
            const std::string target = resolved(byIdDir + "/" + entry->d_name);
            if (target.empty()) continue;
            std::string& name = byIdOf[target];
            // Several by-id links can lead to one device; the smallest name wins, whatever order
            // readdir returns them in.
            if (name.empty() || entry->d_name < name) name = entry->d_name;  // one name, the same every time
        }
        closedir(links);
    }
    std::map<SortKey, SerialDeviceEntry> found;
    const std::string devices = resolved(devRoot);
    const auto add = [&](const std::string& path, const std::string& name) {
        int kind;
        long number;
        kindOf(name, kind, number);
        const std::string real = resolved(path);
        const auto byId = byIdOf.find(real);
        // Keyed by path, so a path already present is replaced rather than listed twice.
        found[{kind, number, path}] = {path, byId == byIdOf.end() ? "" : byId->second};
    };
    if (DIR* const dev = opendir(devRoot.c_str())) {
        while (const struct dirent* const entry = readdir(dev)) {
            const std::string name = entry->d_name;
            int kind;
            long number;
            kindOf(name, kind, number);
            // The /dev entries are listed under their /dev names; a link such as /dev/ttyUSB0 that
            // points elsewhere is still reported as /dev/ttyUSB0.
            if (kind == kOtherKind || (kKinds[kind] == std::string("ttyS") && !hasUart(name, sysRoot))) continue;
            add(devRoot + "/" + name, name);
        }
        closedir(dev);
    }
    // What by-id names besides: adapters whose driver makes other names (ttyXRUSB0, ...).
    for (const auto& entry : byIdOf) {
        const std::string& target = entry.first;
        const size_t slash = target.rfind('/');
        const std::string name = target.substr(slash + 1);
        int kind;
        long number;
        kindOf(name, kind, number);
        if (kind != kOtherKind) continue;
        // A target inside the resolved devRoot is reported under devRoot, so a test tree or a /dev
        // reached through a link keeps the caller's prefix; a target elsewhere is given as
        // resolved.
        add(target.substr(0, slash) == devices ? devRoot + "/" + name : target, name);
    }
    std::vector<SerialDeviceEntry> list;
    for (const auto& entry : found) list.push_back(entry.second);
    return list;
}

}  // namespace fleet
