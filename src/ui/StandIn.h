#pragma once

#include <QCoreApplication>
#include <QObject>

#include <utility>

// An answer that stands in for a person at a dialog (a message box, a save dialog). Tests, and a
// program running without a screen, hang one on a window, or on the application object for every
// window, and a dialog of that kind shown over it takes the answer instead of asking. It lives and
// dies with what it hangs on, so that no answer outlives the test or window that gave it.
template <class Answer> class StandIn : public QObject {
public:
    // Hangs `answer` on `owner` in place of an earlier one of its kind; an empty answer takes it
    // away.
    static void Set(QObject* owner, Answer answer) {
        if (owner == nullptr)
            return;
        delete On(owner);
        if (answer)
            new StandIn(owner, std::move(answer));
    }

    // The answer nearest to `from`: on it or one of its parents, else on the application object.
    // Empty when there is none, and a person is asked.
    static Answer Find(const QObject* from) {
        for (const QObject* object = from; object != nullptr; object = object->parent()) {
            if (const StandIn* found = On(object))
                return found->mAnswer;
        }
        if (const StandIn* found = On(QCoreApplication::instance()))
            return found->mAnswer;
        return Answer();
    }

private:
    StandIn(QObject* owner, Answer answer) : QObject(owner), mAnswer(std::move(answer)) {}

    static StandIn* On(const QObject* owner) {
        if (owner == nullptr)
            return nullptr;
        for (QObject* child : owner->children()) {
            if (auto* found = dynamic_cast<StandIn*>(child))
                return found;
        }
        return nullptr;
    }

    Answer mAnswer;
};
