#pragma once

#include "hka-sidecar/sidecar_options.h"

#include <QString>

namespace talmir::sidecar {

// The reply line of one run and whether the work was done.
struct Reply
{
    QString json;
    bool ok = false;
};

// --emit: a fiscal document from the commands file, answered with its number.
Reply emitDocument(const SidecarOptions& options);

// --config: programming and non-fiscal commands from the commands file, in order.
Reply configure(const SidecarOptions& options);

// No mode: a connection check, or one raw command with --cmd.
Reply runCommand(const SidecarOptions& options);

// --print-x / --close-z: prints the report and answers its figures.
Reply printReport(const SidecarOptions& options);

// Bad command line: a reply that every caller reads as a failure.
Reply badArguments(const QString& reason);

} // namespace talmir::sidecar
