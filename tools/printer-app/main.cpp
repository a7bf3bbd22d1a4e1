// main.cpp: krova-printer-app, a driverless (IPP Everywhere) printer for Krova
// ZEVA printers on PAPPL's standard main loop:
//
//   krova-printer-app server -o server-port=8631 -o spool-directory=DIR ...
//   krova-printer-app add -d NAME -m krova_zeva -v socket://printer
//   krova-printer-app submit -d NAME file.pdf
//   krova-printer-app printers | jobs | shutdown ...
//
// This file owns the system: its options (server-port, listen-hostname,
// spool-directory, log-file, log-level, state-file), loopback listening unless
// told otherwise, the state file, the web interface, the MIME filters for PDF
// and PostScript and the resource paths of the driver.
#include <pappl/pappl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "kpaDriver.h"
#include "kpaGhostscript.h"

#ifndef KPA_VERSION
#define KPA_VERSION "0.1.0"
#endif
#ifndef KPA_BUILD_BIN_DIR
#define KPA_BUILD_BIN_DIR ""
#endif
#ifndef KPA_BUILD_RESOURCE_DIR
#define KPA_BUILD_RESOURCE_DIR ""
#endif
#ifndef KPA_INSTALL_RESOURCE_DIR
#define KPA_INSTALL_RESOURCE_DIR ""
#endif

namespace {

pappl_pr_driver_t gDrivers[] = {
    {krova::app::kDriverName, krova::app::kDriverDescription, krova::app::kDeviceId, nullptr},
};

std::string gStateFile;

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The resources of the build tree when the program runs from there, else the
// installed ones.
std::string ResourceDir() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    const std::string bin = std::string(KPA_BUILD_BIN_DIR) + "/";
    if (exe.compare(0, bin.size(), bin) == 0 && IsDirectory(KPA_BUILD_RESOURCE_DIR)) return KPA_BUILD_RESOURCE_DIR;
    return KPA_INSTALL_RESOURCE_DIR;
}

pappl_loglevel_t LogLevel(const char *v) {
    if (v == nullptr) return PAPPL_LOGLEVEL_WARN;
    if (!std::strcmp(v, "debug")) return PAPPL_LOGLEVEL_DEBUG;
    if (!std::strcmp(v, "info")) return PAPPL_LOGLEVEL_INFO;
    if (!std::strcmp(v, "warn")) return PAPPL_LOGLEVEL_WARN;
    if (!std::strcmp(v, "error")) return PAPPL_LOGLEVEL_ERROR;
    if (!std::strcmp(v, "fatal")) return PAPPL_LOGLEVEL_FATAL;
    return PAPPL_LOGLEVEL_WARN;
}

const char *DriverForDevice(const char *deviceInfo, const char *deviceUri, const char *deviceId, void *data) {
    if (deviceId == nullptr) return nullptr;
    cups_option_t *pairs = nullptr;
    const int n = papplDeviceParseID(deviceId, &pairs);
    const char *mfg = cupsGetOption("MFG", n, pairs);
    if (mfg == nullptr) mfg = cupsGetOption("MANUFACTURER", n, pairs);
    const char *mdl = cupsGetOption("MDL", n, pairs);
    if (mdl == nullptr) mdl = cupsGetOption("MODEL", n, pairs);
    const bool ours = mfg != nullptr && mdl != nullptr && !strcasecmp(mfg, "Krova") && !strncasecmp(mdl, "ZEVA", 4);
    cupsFreeOptions(n, pairs);
    return ours ? krova::app::kDriverName : nullptr;
}

bool SaveState(pappl_system_t *system, void *data) {
    return papplSystemSaveState(system, static_cast<const char *>(data));
}

pappl_system_t *MakeSystem(int numOptions, cups_option_t *options, void *data) {
    const char *v;
    int port = 0;
    if ((v = cupsGetOption("server-port", numOptions, options)) != nullptr) {
        char *end = nullptr;
        const long p = std::strtol(v, &end, 10);
        if (end == v || *end != '\0' || p < 1 || p > 65535) {
            std::fprintf(stderr, "krova-printer-app: bad server-port \"%s\"\n", v);
            return nullptr;
        }
        port = static_cast<int>(p);
    }
    const char *spool = cupsGetOption("spool-directory", numOptions, options);
    const char *logFile = cupsGetOption("log-file", numOptions, options);
    const pappl_loglevel_t level = LogLevel(cupsGetOption("log-level", numOptions, options));
    // Only this machine reaches the printer unless another address is asked for.
    const char *listen = cupsGetOption("listen-hostname", numOptions, options);
    if (listen == nullptr) listen = "127.0.0.1";
    const char *hostName = cupsGetOption("server-hostname", numOptions, options);

    pappl_system_t *system = papplSystemCreate(
        static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                      PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY),
        "Krova Printer Application", port, "_print,_universal", spool, logFile, level, nullptr, false);
    if (system == nullptr) return nullptr;
    if (hostName != nullptr) papplSystemSetHostName(system, hostName);
    if (!papplSystemAddListeners(system, listen)) {
        std::fprintf(stderr, "krova-printer-app: unable to listen on %s\n", listen);
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetPrinterDrivers(system, static_cast<int>(sizeof gDrivers / sizeof gDrivers[0]), gDrivers,
                                 DriverForDevice, nullptr, krova::app::DriverCallback, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", krova::app::GhostscriptFilter, nullptr);
    papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", krova::app::GhostscriptFilter,
                             nullptr);
    papplSystemSetFooterHTML(system, "Krova Printer Application " KPA_VERSION);

    // The module's resources and its INI files (kept in the spool directory).
    krova::app::DriverConfig &config = krova::app::Config();
    config.resourceDir = ResourceDir();
    if (!IsDirectory(config.resourceDir + "/Halftones"))
        papplLog(system, PAPPL_LOGLEVEL_WARN, "No halftone resources in \"%s\"", config.resourceDir.c_str());
    char dir[1024];
    if (spool != nullptr) {
        config.iniDir = spool;
    } else {
        // A directory of our own in the temporary directory: made here, or
        // one that is ours alone (not a link, nobody else can write into it).
        const char *tmp = std::getenv("TMPDIR");
        std::snprintf(dir, sizeof dir, "%s/krova-printer-app%d", tmp ? tmp : "/tmp", static_cast<int>(getuid()));
        struct stat st {};
        if ((::mkdir(dir, 0700) != 0 && errno != EEXIST) || ::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
            std::fprintf(stderr, "krova-printer-app: %s is not a private directory of this user\n", dir);
            papplSystemDelete(system);
            return nullptr;
        }
        config.iniDir = dir;
    }
    if (!krova::app::WriteIniFiles(system)) {
        papplSystemDelete(system);
        return nullptr;
    }

    // The state file: printers and settings across restarts.
    if ((v = cupsGetOption("state-file", numOptions, options)) != nullptr) {
        gStateFile = v;
    } else if (spool != nullptr) {
        gStateFile = std::string(spool) + "/krova-printer-app.state";
    } else if (getuid() == 0) {
        gStateFile = "/var/lib/krova-printer-app.state";
    } else {
        const char *home = std::getenv("HOME");
        gStateFile = std::string(home ? home : "/tmp") + "/.krova-printer-app.state";
    }
    if (!papplSystemLoadState(system, gStateFile.c_str())) {
        papplSystemSetDNSSDName(system, "Krova Printer Application");
        papplSystemSetLocation(system, "");
    }
    papplSystemSetSaveCallback(system, SaveState, const_cast<char *>(gStateFile.c_str()));
    return system;
}

}  // namespace

int main(int argc, char *argv[]) {
    return papplMainloop(argc, argv, KPA_VERSION, "Krova Printer Application " KPA_VERSION,
                         static_cast<int>(sizeof gDrivers / sizeof gDrivers[0]), gDrivers, DriverForDevice,
                         krova::app::DriverCallback, nullptr, nullptr, MakeSystem, nullptr, nullptr);
}
