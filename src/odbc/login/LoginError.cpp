/*
 * Copies the driver's error into the base class and moves the facts in.
 */
#include "LoginError.h"

ELoginError::ELoginError(const EDatabaseError& error, LoginFacts facts)
    : EDatabaseError(error), facts_(std::move(facts))
{}
