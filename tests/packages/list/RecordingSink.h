#pragma once
// A package list sink that writes down what it is told, one line per call,
// and keeps the records like the page does (a name declared again updates
// the first record).
#include "packages/Package.h"
#include "packages/PackageListSink.h"

#include <QStringList>

#include <map>
#include <memory>

class RecordingSink : public PackageListSink {
public:
    QStringList events;
    std::map<QString, std::unique_ptr<Package>> packages;
    QStringList missingProvides;
    QList<TransferState> states;
    QStringList hosts;
    int progressCalls = 0;

    // listDone, listFailed or the unsupported-provide stop arrived.
    bool ended() const
    {
        for (const QString& e : events)
            if (e == QLatin1String("done") || e.startsWith(QLatin1String("failed ")) || e.startsWith(QLatin1String("provide ")))
                return true;
        return false;
    }
    int count(const QString& event) const { return int(events.count(event)); }
    Package* package(const QString& name) const
    {
        auto it = packages.find(name);
        return it == packages.end() ? nullptr : it->second.get();
    }

    void categoryLine(const QString& key, const QString& title) override
    {
        events << QStringLiteral("category %1 %2").arg(key, title);
    }
    void selectionLine(const QString& name, bool deselect) override
    {
        events << (deselect ? QStringLiteral("deselect ") : QStringLiteral("select ")) + name;
    }
    Package* addPackage(Package* record, bool extra) override
    {
        std::unique_ptr<Package> owned(record);
        if (!owned->valid) {
            events << QStringLiteral("drop ") + owned->name;
            return nullptr;
        }
        events << QStringLiteral("add %1 %2%3").arg(owned->name, owned->url, extra ? QStringLiteral(" extra") : QString());
        auto& slot = packages[owned->name];
        if (slot) {
            *slot = *owned;
            return slot.get();
        }
        slot = std::move(owned);
        return slot.get();
    }
    void initPackageState(Package* record) override
    {
        events << QStringLiteral("init %1 %2").arg(record->name, record->url);
    }
    void packageChanged(Package* record) override
    {
        events << QStringLiteral("changed %1 %2").arg(record->name, record->version);
    }
    QStringList unsatisfiedProvides() const override { return missingProvides; }
    void unsupportedRequiredProvide(const QString& capability) override
    {
        events << QStringLiteral("provide ") + capability;
    }
    void criticalBox(const QString& title, const QString& text, const QString& button) override
    {
        events << QStringLiteral("box %1|%2|%3").arg(title, text, button);
    }
    void transferState(TransferState state, const QString& host) override
    {
        states << state;
        hosts << host;
    }
    void transferProgress(qint64, qint64) override { ++progressCalls; }
    void listFailed(const QString& html) override { events << QStringLiteral("failed ") + html; }
    void listDone() override { events << QStringLiteral("done"); }
};
