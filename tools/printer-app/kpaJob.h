// kpaJob.h: one print job of the printer application: PAPPL's raster callbacks
// on a Krova ZEVA session whose printer stream goes to the job's device. The
// Ghostscript filter drives the same callbacks with the pages it renders.
#pragma once

#include <pappl/pappl.h>

namespace krova::app {

bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool WriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line);
bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool EndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// True when the job's 8-bit page comes at 1200 dpi from PAPPL but its
// print-quality (draft, normal) asks for 600 and it names no
// printer-resolution: PAPPL takes the middle of the resolution list for normal.
bool HalveResolution(pappl_job_t *job, const pappl_pr_options_t *options);

// The header of the same page at 600 dpi (the even rows and columns).
void HalveHeader(cups_page_header2_t *header);

// Marks the job failed with `message` as its reason (job-state-message and the
// job's log). The job's callbacks then refuse further pages.
void FailJob(pappl_job_t *job, const char *message);

}  // namespace krova::app
