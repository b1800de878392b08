#pragma once
// Drives a packages page the way the list reader does (line by line through
// its sink) and describes the result as text, for table-driven checks.
#include "tests/packages/model/PackageTreeFixture.h"

#include <QString>
#include <QStringList>
#include <memory>

class Installer;
class PackagesPage;
class QTreeWidgetItem;

namespace PackageTreeKit {

// A packages page built as another page builds it, entered, with the list
// reader left out (the test feeds it).
PackagesPage* enterPage(Installer& wizard, bool automatic = false);

// Every line through PackageListLine and the sink calls the reader makes;
// local packages get initPackageState at once. Ends with listDone() when done.
void feed(PackagesPage& page, const QString& list, bool done = true);

// One line per row, depth first: two blanks per level, the first column, and
// for package rows the version, the tick ("{x}" / "{ }") and the Action column text, with
// "{u}" after it when the upgrade box is ticked and "{-}" when it is cleared.
QStringList dump(PackagesPage& page);

// The waiting actions: "Class verb+name" for package actions, "Test name" for
// scripted ones, the class name otherwise.
QStringList queueDump();

// The row named name, ticked or unticked as a click does it (column 0), or
// its upgrade box (column 2).
void click(PackagesPage& page, const QString& name, int column = 0);

using InstalledPod = PackageTreeFixture::InstalledPod;

} // namespace PackageTreeKit
