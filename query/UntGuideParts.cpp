/*
 * Supplies two helpers: one builds a named button, the other fills a combo from the year's saved
 * analyses.
 */
#include "query/UntGuideParts.h"

#include "platform/AppError.h"
#include "platform/Messages.h"
#include "query/AnalyseTables.h"

#include <QComboBox>
#include <QPushButton>

QPushButton *Button(QWidget *parent, const QString &name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

void LoadAnalyseList(QComboBox *combo, TConnection systemDb, int year)
{
    combo->clear();
    try {
        for (const TAnalyse &analyse : ListAnalyses(systemDb, year))
            combo->addItem(analyse.Name, analyse.Id);
    } catch (const AppError &failure) {
        combo->clear();
        ShowSqlFailure(failure);
    }
    // Adding to an empty combo selects its first entry, so the selection is taken back here, after
    // a failed read too.
    combo->setCurrentIndex(-1);
}
