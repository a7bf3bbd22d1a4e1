// kpaDriver.h: the printer application's one driver, krova_zeva: what the
// printer advertises (driver data and attributes) and PAPPL's raster callbacks
// mapped onto a Krova ZEVA print job.
#pragma once

#include <string>

#include <pappl/pappl.h>

namespace krova::app {

constexpr const char *kDriverName = "krova_zeva";
constexpr const char *kDriverDescription = "Krova ZEVA";
constexpr const char *kDeviceId = "MFG:Krova;MDL:ZEVA;CMD:PJL,JBIG;";
constexpr const char *kPrinterFormat = "application/vnd.krova-pjl";

// The halftone choices of the vendor attribute "halftone-type": keyword and
// the halftone resource it selects.
struct Halftone {
    const char *keyword;
    const char *resource;
};
extern const Halftone kHalftones[3];

// Where the driver finds the module's resources and keeps its INI files; set
// once at start-up, before the first job.
struct DriverConfig {
    std::string resourceDir;  // halftone screens and grey profiles
    std::string iniDir;       // one INI file per halftone choice, written by WriteIniFiles
};
DriverConfig &Config();

// Writes the module's INI files (one per halftone choice) into Config().iniDir.
// False with a logged reason when a file cannot be written.
bool WriteIniFiles(pappl_system_t *system);

// The driver callback of papplMainloop / papplSystemSetPrinterDrivers.
bool DriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbData);

}  // namespace krova::app
