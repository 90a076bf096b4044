/*
 * Turns a blueprint into display text, asking the host's hook first and the model library only
 * when no hook is set.
 */
#include "ui/window_host.h"

#include "models/library.h"

namespace kv::ui {

QString describe_model(const WindowHost& host, const Blueprint& blueprint) {
    if (host.model_comment) return host.model_comment(blueprint);
    const std::string& comment = get_model_comment(blueprint.name);
    // An empty library comment leaves the bare name, without a dangling colon.
    return QString::fromStdString(comment.empty() ? blueprint.name
                                                  : blueprint.name + ": " + comment);
}

}  // namespace kv::ui
