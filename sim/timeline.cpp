/*
 * Queues steps behind one single-shot timer: after() arms it only when no step is running or
 * armed, and each finished step arms the next.
 */
#include "timeline.h"

#include "sim_settings.h"

#include <QTimer>

#include <cmath>

Timeline::Timeline(const SimSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Timeline::runNext);
}

void Timeline::after(int delayMs, std::function<void()> step)
{
    m_steps.push_back({delayMs, std::move(step)});
    if (!m_running && !m_timer->isActive())
        armNext();
}

void Timeline::stop()
{
    m_timer->stop();
    m_steps.clear();
}

void Timeline::armNext()
{
    if (m_steps.empty())
        return;
    const double scaled = m_steps.front().delayMs * m_settings->timingScale;
    m_timer->start(int(std::lround(scaled)));
}

void Timeline::runNext()
{
    if (m_steps.empty())
        return;
    // Taken out of the queue before it runs, because the step may call stop(), which clears the
    // queue, or after(), which m_running keeps from arming the timer early.
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    m_running = true;
    step.run();
    m_running = false;
    armNext();
}
