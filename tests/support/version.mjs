// The product's version, for tests that check where it shows: read from the VERSION file, as
// the build does.
import { productVersion as read } from '../../cmake/product_version.mjs';

export const productVersion = read();
