// varnex_export.h - marks the plain functions that libvarnex exports.
//
// The library is compiled with hidden symbols; only functions marked here and
// listed in dlp/varnex.map are visible to the hosts.
#ifndef VARNEXAPI_VARNEX_EXPORT_H
#define VARNEXAPI_VARNEX_EXPORT_H

#define VARNEX_EXPORT __attribute__((visibility("default")))

#endif  // VARNEXAPI_VARNEX_EXPORT_H
