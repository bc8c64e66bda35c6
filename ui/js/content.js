'use strict';
// Instance tabs for adding content, worlds, console and settings; filled in
// with those tabs.
