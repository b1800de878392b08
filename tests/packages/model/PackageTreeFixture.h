#pragma once
// Feeds a PackageTree the way the list reader feeds its sink, describes the
// tree and the action queue as text, and makes a Linux partition that holds
// packing lists.
#include "tests/fs/ext2/Ext2Fixture.h"
#include "state/PodSession.h"

#include <QString>
#include <QStringList>

class Action;
class PackageTree;
class PackageListSink;

namespace PackageTreeFixture {

// Generation 5 (4G) is in every default mask; "supports 6" leaves it out.
constexpr int kGeneration = 5;

// An archive package line: "[archive] NAME VERSION : ... at URL REST".
inline QString archive(const QString& name, const QString& rest = QString(), const QString& version = "1.0",
                       const QString& at = QString())
{
    const QString url = at.isEmpty() ? "/pkgs/" + name + ".tar.gz" : at;
    return QString("[archive] %1 %2 : \"%1 package\" at %3 %4").arg(name, version, url, rest);
}

inline QString joined(const QStringList& lines)
{
    return lines.join('\n');
}

// Every line through PackageListLine and the sink calls the reader makes,
// judged for the loader arrangement as the reader judges them; local packages
// get initPackageState at once. Ends with listDone() when done.
void feed(PackageListSink& sink, const QString& list, LoaderType loader, bool done = true);
// The same with the loader arrangement of the tree's session.
void feed(PackageTree& tree, const QString& list, bool done = true);

// One line per entry, depth first: two blanks per level, the first column,
// and for packages the version, the tick ("{x}" / "{ }") and the Action
// column's text, with "{u}" after it when the upgrade box is ticked and "{-}"
// when it is cleared.
QStringList dump(const PackageTree& tree);

// The waiting actions: "Class verb+name" for package actions, the class name otherwise.
QStringList queueDump();
QString describeQueued(Action* action);

// An ext2 image whose /etc/packages holds "Version V" lists for entries
// "name V path...", made session's Linux partition until the pod is gone.
class InstalledPod {
public:
    bool make(PodSession& session, const QString& dir, const QStringList& installed);
    ~InstalledPod();
    Ext2Test::Volume volume;

private:
    PodSession* session = nullptr;
};

} // namespace PackageTreeFixture
