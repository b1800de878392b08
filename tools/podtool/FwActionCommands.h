#pragma once
// The firmware actions as "fw" subcommands (args after the subcommand word).
#include "tools/podtool/Podtool.h"

// fw recreate --loader-type N [--mode install|update] [--backup FILE] [--generation G]
int fwRecreateCommand(Podtool::Args& args, PodSession& session);
// fw change-loader OLD NEW [--generation G]
int fwChangeLoaderCommand(Podtool::Args& args, PodSession& session);
