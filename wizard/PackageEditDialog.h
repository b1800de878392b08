#pragma once
// The dialog a double-click on a package row opens: every field of the
// record, changed in place on OK. What OK stores is mapped to the characters
// a package list line can carry, so a list saved afterwards reads back to
// the same package.
#include <QDialog>
#include <cstdint>
#include <vector>

class Package;
class PkgTreeWidgetItem;
class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

class PackageEditDialog : public QDialog {
    Q_OBJECT
public:
    // item (may be null) is refreshed on OK; package is not owned.
    PackageEditDialog(QWidget* parent, Package* package, PkgTreeWidgetItem* item);

    // The text a field of the dialog stores, as OK maps it; old is kept where
    // nothing usable is left.
    static QString nameText(const QString& typed, const QString& old);
    static QString versionText(const QString& typed, const QString& old);
    static QString descriptionText(const QString& typed);
    static QString pathText(const QString& typed, QChar blank);
    static QString categoryText(const QString& typed);
    // requires / provides; given is false when the field is empty (the list stays).
    static QStringList namesList(const QString& typed, bool* given);

    QLineEdit* nameEdit;
    QLineEdit* versionEdit;
    QLineEdit* descriptionEdit;
    QLineEdit* urlEdit;
    QLineEdit* destinationEdit;
    QLineEdit* subfileEdit;
    QLineEdit* categoryEdit;
    QLineEdit* requiresEdit;
    QLineEdit* providesEdit;
    QCheckBox* unsupportedCheck;
    QRadioButton* singleFileRadio;
    QRadioButton* archiveRadio;
    QRadioButton* kernelRadio;
    QRadioButton* loaderRadio;
    QCheckBox* gen123Check;
    QCheckBox* gen4Check;
    QCheckBox* mini1Check;
    QCheckBox* mini2Check;
    QCheckBox* colorCheck;
    QCheckBox* nanoCheck;
    QCheckBox* videoCheck;
    QPushButton* okButton;
    QPushButton* cancelButton;

    Package* package;
    PkgTreeWidgetItem* item;

public slots:
    void okPressed();

private:
    // A generation box, the supports bits it stands for and its first state:
    // only a box the user changed touches its bits.
    struct SupportBox {
        QCheckBox* box;
        uint16_t bits;
        bool initiallyTicked;
    };

    QWidget* makeInformationBox();
    QWidget* makeTypeBox();
    QWidget* makeSupportBox();
    QLineEdit* addField(QGridLayout* grid, int row, int column, const char* label, const QString& text,
                        int span = 1);

    std::vector<SupportBox> supportBoxes;
};
