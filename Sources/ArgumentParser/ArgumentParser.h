// SPDX-License-Identifier: Apache-2.0
#pragma once

// Declarative command-line parsing: declare a command tree, parse, run the selected command.

#include "ArgumentParser/CompletionScripts.h"
#include "ArgumentParser/Declarations.h"
#include "ArgumentParser/HelpGenerator.h"
#include "ArgumentParser/ManualPage.h"
#include "ArgumentParser/ParsedValues.h"
#include "ArgumentParser/Parser.h"
#include "ArgumentParser/Runtime.h"
#include "ArgumentParser/ToolInfo.h"
