/*
 * Entry point: the framework macro creates and runs LorikeetApplication.
 */
#include "app/LorikeetApplication.h"

START_JUCE_APPLICATION (lorikeet::LorikeetApplication)
