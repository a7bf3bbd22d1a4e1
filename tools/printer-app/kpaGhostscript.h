// kpaGhostscript.h: PDF and PostScript jobs: Ghostscript renders the document
// into PWG raster at the job's resolution and colour space, and the pages go
// through the driver's raster callbacks.
#pragma once

#include <pappl/pappl.h>

namespace krova::app {

// The MIME filter callback for application/pdf and application/postscript.
bool GhostscriptFilter(pappl_job_t *job, pappl_device_t *device, void *data);

}  // namespace krova::app
