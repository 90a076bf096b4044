#include "ui/window_host.h"

#include <QLabel>

#include "models/library.h"
#include "ui/form_owner.h"

namespace kv::ui {

void show_comment(QLabel* commentline, const QString& text, const QString& colour) {
    set_standing_message(commentline, text, QColor(colour));
}

QString comment_colour(const QLabel* commentline) {
    const QVariant colour = commentline->property("colour");
    return colour.isValid() ? colour.toString() : COLOUR_ACTIVE;
}

QString describe_model(const WindowHost& host, const Blueprint& blueprint) {
    if (host.model_comment) return host.model_comment(blueprint);
    const std::string& comment = get_model_comment(blueprint.name);
    return QString::fromStdString(comment.empty() ? blueprint.name
                                                  : blueprint.name + ": " + comment);
}

}  // namespace kv::ui
