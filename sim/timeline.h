#pragma once

// Steps that run one after another, each after its own delay. The delay is
// scaled by the timing scale at the moment the step is armed, so a scale
// changed at run time takes effect from the next step on.

#include <QObject>

#include <deque>
#include <functional>

class QTimer;
struct SimSettings;

class Timeline : public QObject
{
public:
    Timeline(const SimSettings *settings, QObject *parent);

    void after(int delayMs, std::function<void()> step);
    bool isRunning() const { return m_running || !m_steps.empty(); }
    void stop();

private:
    struct Step
    {
        int delayMs;
        std::function<void()> run;
    };

    void armNext();
    void runNext();

    const SimSettings *m_settings;
    QTimer *m_timer;
    std::deque<Step> m_steps;
    bool m_running = false;
};
