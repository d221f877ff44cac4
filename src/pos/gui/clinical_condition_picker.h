#pragma once

// The allergies or the chronic conditions of a customer, chosen from the catalogue with a search that
// also offers to create a condition the catalogue lacks. Keyboard: type to filter, Down enters the
// list, Space or Enter marks or unmarks a condition (or creates the one typed), Esc goes back.
//
// Children (prefixed by the picker's name): "<name>Chosen", "<name>Search", "<name>List", "<name>Status".

#include "core/liveness.h"
#include "pos/clinical_record.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;

namespace talmir::pos::gui {

class ClinicalConditionPicker : public QWidget
{
    Q_OBJECT

public:
    using Load = std::function<QCoro::Task<QList<ClinicalCondition>>(QString type)>;
    using Create = std::function<QCoro::Task<ClinicalCondition>(QString type, QString name)>;

    inline static const QString kCreateId = QStringLiteral("__create__");

    ClinicalConditionPicker(const QString& name, const QString& type, QWidget* parent = nullptr);
    ~ClinicalConditionPicker() override;

    void setSources(Load load, Create create);
    // Loads the catalogue's conditions of this picker's type ("Cargando…" meanwhile).
    void open();
    void setValue(const QList<ClinicalCondition>& chosen);
    const QList<ClinicalCondition>& value() const { return m_chosen; }
    bool busy() const { return m_loading || m_creating; }

    QLineEdit* search() const { return m_search; }
    QListWidget* list() const { return m_list; }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> runCreate(QString name);
    void refresh();
    void toggle(int row);
    bool isChosen(const ClinicalCondition& condition) const;

    QString m_type;
    Load m_load;
    Create m_create;
    QList<ClinicalCondition> m_options;
    QList<ClinicalCondition> m_chosen;
    QList<ClinicalCondition> m_shown; // the rows of the list, the create row's id being kCreateId
    bool m_loading = false;
    bool m_creating = false;
    QString m_failure;
    QLabel* m_chosenLabel;
    QLineEdit* m_search;
    QListWidget* m_list;
    QLabel* m_status;
    Liveness m_liveness;
};

} // namespace talmir::pos::gui
